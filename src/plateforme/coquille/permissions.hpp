#pragma once
// Which page may call what: every call from a page is checked here before it is
// run. Free of GTK so that the rules are tested without a display.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resultat.hpp"

namespace zolt::coquille {

// Scheme and host under which the embedded files are served.
inline constexpr std::string_view schema_embarque = "zolt";
inline constexpr std::string_view hote_embarque = "localhost";

enum class Origine { Embarquee, Distante };

// Embedded only for "zolt://localhost/..." (scheme and host compared without
// regard to letter case, as URL parsers lower them); anything else is remote.
Origine origine_de(std::string_view url);

// A window-name pattern: '*' matches any run of characters, '?' one character.
class Motif {
 public:
  static Resultat<Motif> lire(std::string_view texte);
  bool correspond(std::string_view nom) const;
  const std::string& texte() const { return texte_; }

 private:
  explicit Motif(std::string t) : texte_(std::move(t)) {}
  std::string texte_;
};

struct Autorisation {
  Origine origine = Origine::Embarquee;
  std::vector<Motif> fenetres;
  std::vector<Motif> vues;
  std::optional<std::string> portee;
};

// Operation name -> its grants.
using TablePermissions = std::map<std::string, std::vector<Autorisation>, std::less<>>;

struct Appelant {
  std::string fenetre;
  std::string vue;
  Origine origine = Origine::Distante;
};

// Allowed: the grants that matched (empty for the program's own commands called
// from an embedded page). Refused: the text the page's promise is rejected with.
Resultat<std::vector<const Autorisation*>> verifier_appel(const TablePermissions& table,
                                                          std::string_view commande,
                                                          const Appelant& appelant);

}  // namespace zolt::coquille
