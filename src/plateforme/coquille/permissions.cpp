/*
 * Decides whether a page may call a command. origine_de classifies the caller's URL as embedded or
 * remote, and Motif holds a checked window or view pattern matched by a local glob. verifier_appel
 * keeps each grant of the command whose origin equals the caller's and one of whose patterns
 * matches the caller's window or view. An integrated operation, or any command called from a
 * remote page, is refused when no grant matched; any other call passes, with the matches, possibly
 * none.
 */
#include "permissions.hpp"

#include <cctype>

#include "operations.hpp"

namespace zolt::coquille {

namespace {

std::string en_minuscules(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Greedy match that retries the last '*' one character further on each mismatch. Example: "a*c"
// against "abbc": star at 1, 'c' fails on both 'b's as reprise goes to 2 then 3, then matches the
// final 'c'.
bool glob(std::string_view motif, std::string_view nom) {
  // Iterative match with one back-track point for the last '*'.
  size_t m = 0, n = 0, etoile = std::string_view::npos, reprise = 0;
  while (n < nom.size()) {
    if (m < motif.size() && (motif[m] == '?' || motif[m] == nom[n])) {
      ++m;
      ++n;
    } else if (m < motif.size() && motif[m] == '*') {
      etoile = m++;
      reprise = n;
    } else if (etoile != std::string_view::npos) {
      m = etoile + 1;
      n = ++reprise;
    } else {
      return false;
    }
  }
  while (m < motif.size() && motif[m] == '*') ++m;
  return m == motif.size();
}

}  // namespace

Origine origine_de(std::string_view url) {
  auto fin_schema = url.find(':');
  if (fin_schema == std::string_view::npos) return Origine::Distante;
  if (en_minuscules(url.substr(0, fin_schema)) != schema_embarque) return Origine::Distante;
  auto reste = url.substr(fin_schema + 1);
  if (!reste.starts_with("//")) return Origine::Distante;
  reste.remove_prefix(2);
  // With no '/', '?' or '#', fin_hote is npos and the host is the whole rest.
  auto fin_hote = reste.find_first_of("/?#");
  auto hote = reste.substr(0, fin_hote);
  // No user info or port: the scheme handler never serves such addresses.
  return en_minuscules(hote) == hote_embarque ? Origine::Embarquee : Origine::Distante;
}

Resultat<Motif> Motif::lire(std::string_view texte) {
  if (texte.empty()) return Resultat<Motif>::erreur("motif de fenêtre vide");
  for (char c : texte) {
    // Brackets, backslash and control bytes are refused; glob itself treats only '*' and '?'
    // specially.
    if (c == '[' || c == ']' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      return Resultat<Motif>::erreur("motif de fenêtre invalide : " + std::string(texte));
    }
  }
  return Resultat<Motif>::ok(Motif(std::string(texte)));
}

bool Motif::correspond(std::string_view nom) const {
  return glob(texte_, nom);
}

Resultat<std::vector<const Autorisation*>> verifier_appel(const TablePermissions& table,
                                                          std::string_view commande,
                                                          const Appelant& appelant) {
  using R = Resultat<std::vector<const Autorisation*>>;
  std::vector<const Autorisation*> trouvees;
  if (auto it = table.find(commande); it != table.end()) {
    for (const auto& a : it->second) {
      if (a.origine != appelant.origine) continue;
      bool ok = false;
      // Any one window or view pattern suffices; a grant with no patterns never matches.
      for (const auto& m : a.fenetres) ok = ok || m.correspond(appelant.fenetre);
      for (const auto& m : a.vues) ok = ok || m.correspond(appelant.vue);
      if (ok) trouvees.push_back(&a);
    }
  }
  // The program declares no permissions of its own commands: they need a grant
  // only when the page is remote.
  bool exige = est_operation_integree(commande) || appelant.origine == Origine::Distante;
  // An embedded page calling a command that is not an integrated operation passes with an empty
  // list.
  if (exige && trouvees.empty()) {
    return R::erreur("commande " + std::string(commande) +
                     " refusée : les permissions ne l'autorisent pas");
  }
  return R::ok(std::move(trouvees));
}

}  // namespace zolt::coquille
