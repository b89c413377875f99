#include <algorithm>
#include <system_error>

#include "platform/speech/speech.h"

namespace tev::speech {
namespace {

struct KnownModel {
  std::string_view language;  // ISO 639 code the model speaks
  std::string_view locale;
  std::string_view package;
  std::string_view folder;  // under the model root
  std::string_view acoustic_model;
  std::string_view language_model;
  std::string_view dictionary;
};

// The models of the distribution's packages that we know how to use.
constexpr KnownModel kKnownModels[] = {
    {"en", "en_US", "pocketsphinx-en-us", "en-us", "en-us", "en-us.lm.bin", "cmudict-en-us.dict"},
};

// "en_US.UTF-8" → "en"; "C" and "POSIX" are the POSIX locale, whose language is English.
std::string language_of(std::string_view locale) {
  if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return "en";
  const auto end = locale.find_first_of("_-.@");
  std::string language(locale.substr(0, end));
  std::transform(language.begin(), language.end(), language.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return language;
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

ModelCatalog ModelCatalog::scan(const std::filesystem::path& root) {
  ModelCatalog catalog;
  for (const KnownModel& known : kKnownModels) {
    const std::filesystem::path folder = root / known.folder;
    SpeechModel model{std::string(known.locale),     std::string(known.package),
                      folder / known.acoustic_model, folder / known.language_model,
                      folder / known.dictionary,     false};
    model.installed = file_exists(model.acoustic_model / "mdef") &&
                      file_exists(model.language_model) && file_exists(model.dictionary);
    catalog.models_.push_back(std::move(model));
  }
  return catalog;
}

std::optional<SpeechModel> ModelCatalog::find(std::string_view locale) const {
  const std::string language = language_of(locale);
  if (language.empty()) return std::nullopt;
  for (std::size_t i = 0; i < std::size(kKnownModels); ++i) {
    if (kKnownModels[i].language == language) return models_[i];
  }
  return std::nullopt;
}

}  // namespace tev::speech
