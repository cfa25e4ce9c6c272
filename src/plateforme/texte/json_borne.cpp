#include "json_borne.hpp"

namespace zolt::json_borne {

namespace {

using json = nlohmann::json;

// The DOM builder, stopped as soon as an array or object opens past the bound.
class Borne : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<json>;
  Borne(json& r, std::size_t max) : Base(r, /*allow_exceptions=*/false), max_(max) {}

  bool start_object(std::size_t n) {
    if (++profondeur_ > max_) return trop_profond();
    return Base::start_object(n);
  }
  bool end_object() {
    --profondeur_;
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    if (++profondeur_ > max_) return trop_profond();
    return Base::start_array(n);
  }
  bool end_array() {
    --profondeur_;
    return Base::end_array();
  }
  bool parse_error(std::size_t position, const std::string& jeton,
                   const nlohmann::detail::exception& e) {
    erreur_ = e.what();
    return Base::parse_error(position, jeton, e);
  }

  bool depasse = false;
  std::string erreur_;

 private:
  bool trop_profond() {
    depasse = true;
    return false;
  }
  std::size_t max_;
  std::size_t profondeur_ = 0;
};

}  // namespace

std::optional<json> lire(std::string_view texte, std::string* erreur, std::size_t profondeur_max) {
  // The reader takes a NUL byte for the end of the text; JSON has no place for a raw one.
  if (auto nul = texte.find('\0'); nul != std::string_view::npos) {
    if (erreur) *erreur = "NUL byte at offset " + std::to_string(nul);
    return std::nullopt;
  }
  json valeur;
  Borne sax(valeur, profondeur_max);
  bool ok = json::sax_parse(texte.begin(), texte.end(), &sax, json::input_format_t::json,
                            /*strict=*/true);
  if (ok && !sax.is_errored()) return valeur;
  if (erreur) {
    *erreur = sax.depasse ? "nested deeper than " + std::to_string(profondeur_max) + " levels"
                          : sax.erreur_;
  }
  return std::nullopt;
}

}  // namespace zolt::json_borne
