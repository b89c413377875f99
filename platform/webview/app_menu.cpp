#include "platform/webview/app_menu.h"

#include <gio/gio.h>

#include <map>
#include <vector>

namespace tev::webview {
namespace {

template <class T>
struct Unref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref<T>>;

constexpr const char* kIdAttribute = "tev-id";

}  // namespace

struct AppMenu::Impl {
  Owned<GMenu> bar{g_menu_new()};
  Owned<GMenu> app{g_menu_new()};
  Owned<GSimpleActionGroup> actions{g_simple_action_group_new()};
  std::map<std::string, Item, std::less<>> items;
  Handler handler;

  static void on_activate(GSimpleAction* action, GVariant*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->handler) self->handler(g_action_get_name(G_ACTION(action)));
  }

  std::optional<int> index_of(std::string_view id) const {
    GMenuModel* model = G_MENU_MODEL(app.get());
    const int count = g_menu_model_get_n_items(model);
    for (int i = 0; i < count; ++i) {
      gchar* found = nullptr;
      if (g_menu_model_get_item_attribute(model, i, kIdAttribute, "s", &found)) {
        const bool match = id == found;
        g_free(found);
        if (match) return i;
      }
    }
    return std::nullopt;
  }

  Owned<GMenuItem> menu_item(const Item& item) const {
    const std::string action = "app." + item.id;
    Owned<GMenuItem> entry(g_menu_item_new(item.text.c_str(), action.c_str()));
    g_menu_item_set_attribute(entry.get(), kIdAttribute, "s", item.id.c_str());
    return entry;
  }
};

AppMenu::AppMenu(std::string app_name) : impl_(std::make_unique<Impl>()) {
  g_menu_append_submenu(impl_->bar.get(), app_name.c_str(), G_MENU_MODEL(impl_->app.get()));
}

AppMenu::~AppMenu() = default;

void AppMenu::set_handler(Handler handler) { impl_->handler = std::move(handler); }

std::size_t AppMenu::bar_size() const {
  return static_cast<std::size_t>(g_menu_model_get_n_items(G_MENU_MODEL(impl_->bar.get())));
}

bool AppMenu::starts_with_submenu() const {
  GMenuModel* bar = G_MENU_MODEL(impl_->bar.get());
  if (g_menu_model_get_n_items(bar) == 0) return false;
  Owned<GMenuModel> first(g_menu_model_get_item_link(bar, 0, G_MENU_LINK_SUBMENU));
  return first != nullptr;
}

Result<void, std::string> AppMenu::create_item(const Item& item) {
  if (item.id.empty() || impl_->items.count(item.id) != 0) {
    return fail("the menu item id " + item.id + " is taken");
  }
  GSimpleAction* action = g_simple_action_new(item.id.c_str(), nullptr);
  g_simple_action_set_enabled(action, item.enabled);
  g_signal_connect(action, "activate", G_CALLBACK(Impl::on_activate), impl_.get());
  g_action_map_add_action(G_ACTION_MAP(impl_->actions.get()), G_ACTION(action));
  g_object_unref(action);
  impl_->items.emplace(item.id, item);
  return {};
}

Result<void, std::string> AppMenu::insert(std::string_view id, std::size_t position) {
  const auto found = impl_->items.find(id);
  if (found == impl_->items.end()) return fail("no menu item " + std::string(id));
  if (impl_->index_of(id)) return fail("the menu item " + std::string(id) + " is in the menu");
  const auto count =
      static_cast<std::size_t>(g_menu_model_get_n_items(G_MENU_MODEL(impl_->app.get())));
  if (position > count) return fail(std::string("the menu position is past its end"));
  g_menu_insert_item(impl_->app.get(), static_cast<int>(position),
                     impl_->menu_item(found->second).get());
  return {};
}

Result<void, std::string> AppMenu::remove(std::string_view id) {
  if (impl_->items.find(id) == impl_->items.end()) return fail("no menu item " + std::string(id));
  if (const auto index = impl_->index_of(id)) g_menu_remove(impl_->app.get(), *index);
  return {};
}

Result<void, std::string> AppMenu::set_text(std::string_view id, std::string_view text) {
  const auto found = impl_->items.find(id);
  if (found == impl_->items.end()) return fail("no menu item " + std::string(id));
  found->second.text = std::string(text);
  // A menu model's items are values: a new label means replacing the entry in place.
  if (const auto index = impl_->index_of(id)) {
    g_menu_remove(impl_->app.get(), *index);
    g_menu_insert_item(impl_->app.get(), *index, impl_->menu_item(found->second).get());
  }
  return {};
}

Result<void, std::string> AppMenu::set_enabled(std::string_view id, bool enabled) {
  const auto found = impl_->items.find(id);
  if (found == impl_->items.end()) return fail("no menu item " + std::string(id));
  found->second.enabled = enabled;
  GAction* action =
      g_action_map_lookup_action(G_ACTION_MAP(impl_->actions.get()), found->first.c_str());
  g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
  return {};
}

bool AppMenu::contains(std::string_view id) const { return impl_->index_of(id).has_value(); }

std::vector<AppMenu::Item> AppMenu::app_items() const {
  std::vector<Item> shown;
  GMenuModel* model = G_MENU_MODEL(impl_->app.get());
  const int count = g_menu_model_get_n_items(model);
  for (int i = 0; i < count; ++i) {
    Item item;
    gchar* text = nullptr;
    if (g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &text)) {
      item.text = text;
      g_free(text);
    }
    gchar* id = nullptr;
    if (g_menu_model_get_item_attribute(model, i, kIdAttribute, "s", &id)) {
      item.id = id;
      g_free(id);
      item.enabled =
          g_action_group_get_action_enabled(G_ACTION_GROUP(impl_->actions.get()), item.id.c_str());
    }
    shown.push_back(std::move(item));
  }
  return shown;
}

void AppMenu::activate(std::string_view id) {
  const std::string name(id);
  GActionGroup* group = G_ACTION_GROUP(impl_->actions.get());
  if (g_action_group_has_action(group, name.c_str()) &&
      g_action_group_get_action_enabled(group, name.c_str())) {
    g_action_group_activate_action(group, name.c_str(), nullptr);
  }
}

void* AppMenu::menu_model() const { return impl_->bar.get(); }
void* AppMenu::action_group() const { return impl_->actions.get(); }

}  // namespace tev::webview
