#include "platform/webview/repeated_keys.h"

#include <set>

#include <nlohmann/json.hpp>

namespace tev::webview {
namespace {

using nlohmann::json;

std::string escape_segment(std::string_view segment) {
  std::string out;
  for (const char c : segment) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

class RepeatFinder final : public nlohmann::json_sax<json> {
 public:
  std::vector<std::string> repeated;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return enter(false); }
  bool start_array(std::size_t) override { return enter(true); }
  bool end_object() override { return leave(); }
  bool end_array() override { return leave(); }
  bool key(string_t& key) override {
    Frame& frame = frames_.back();
    frame.pending = escape_segment(key);
    if (!frame.keys.insert(key).second) repeated.push_back(path() + "/" + frame.pending);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    repeated.clear();
    return false;
  }

 private:
  struct Frame {
    bool is_array = false;
    std::size_t next_index = 0;
    std::string segment;  // this container's segment in its parent
    std::string pending;  // the key whose value comes next (objects)
    std::set<std::string> keys;
  };

  // The segment of the value that starts now in the current container.
  std::string next_segment() {
    if (frames_.empty()) return {};
    Frame& frame = frames_.back();
    return frame.is_array ? std::to_string(frame.next_index++) : frame.pending;
  }
  bool value() {
    next_segment();
    return true;
  }
  bool enter(bool is_array) {
    Frame frame;
    frame.is_array = is_array;
    frame.segment = next_segment();
    frames_.push_back(std::move(frame));
    return true;
  }
  bool leave() {
    frames_.pop_back();
    return true;
  }
  std::string path() const {
    std::string out;
    for (std::size_t i = 1; i < frames_.size(); ++i) out += "/" + frames_[i].segment;
    return out;
  }

  std::vector<Frame> frames_;
};

}  // namespace

std::vector<std::string> repeated_keys(std::string_view json_text) {
  RepeatFinder finder;
  if (!json::sax_parse(json_text, &finder)) return {};
  return finder.repeated;
}

std::vector<std::string> pointers_below(const std::vector<std::string>& pointers,
                                        std::string_view prefix) {
  std::vector<std::string> out;
  const std::string head = std::string(prefix) + "/";
  for (const auto& pointer : pointers) {
    if (pointer.compare(0, head.size(), head) == 0) out.push_back(pointer.substr(prefix.size()));
  }
  return out;
}

}  // namespace tev::webview
