/*
 * Turns the build-time generated data into the run-time `Contexte` and serves the embedded page
 * files from it. `fichiers_embarques` indexes the compressed files and script hashes by path, and
 * `assembler_contexte` parses the version and the window-name patterns, copies window settings and
 * grants, and fails on the first value that does not parse. At request time `servir_fichier` looks
 * a path up, Brotli-decompresses it with `decompresser` and picks a MIME type from the extension.
 * For HTML it also builds the page's policy with `politique_securite` from the configured text
 * plus the global and per-page script hashes.
 */
#include "contexte.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <charconv>

namespace zolt::coquille {

namespace {

// Digits only, no leading zero (but "0" itself).
bool lire_numero(std::string_view s, std::uint64_t& out) {
  // An empty text or a leading zero is refused before parsing, so "01" fails while "0" and "10"
  // pass.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  // from_chars reports result_out_of_range for a value over 2^64-1, which fails the check below.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Requiring p at the end rejects trailing text, so "3.4" or "3a" is not a number.
  return ec == std::errc() && p == s.data() + s.size();
}

// Dot-separated identifiers of ASCII letters, digits and '-', none empty: "rc.1" passes, while "",
// "rc..1", ".rc" and "rc." fail.
bool identifiants_valides(std::string_view s) {
  if (s.empty()) return false;
  size_t debut = 0;
  while (true) {
    auto fin = s.find('.', debut);
    auto morceau = s.substr(debut, fin == std::string_view::npos ? s.npos : fin - debut);
    if (morceau.empty()) return false;
    for (char c : morceau) {
      bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (fin == std::string_view::npos) return true;
    debut = fin + 1;
  }
}

// The extension is the text after the last '.', compared case-sensitively, so "/a.HTML" or a path
// with no dot gives application/octet-stream.
std::string type_mime_de(std::string_view chemin) {
  auto point = chemin.rfind('.');
  auto ext = point == std::string_view::npos ? std::string_view() : chemin.substr(point + 1);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "css") return "text/css";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  return "application/octet-stream";
}

struct Directive {
  std::string nom;
  std::vector<std::string> sources;
};

// Splits on spaces, tabs, CR and LF, dropping empty runs, so "  a\tb " gives {"a", "b"}.
std::vector<std::string> mots(std::string_view s) {
  std::vector<std::string> r;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    size_t d = i;
    while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    if (i > d) r.emplace_back(s.substr(d, i - d));
  }
  return r;
}

}  // namespace

Resultat<VersionSemantique> VersionSemantique::lire(std::string_view texte) {
  using R = Resultat<VersionSemantique>;
  VersionSemantique v;
  // The build metadata is cut off first, so it may contain '-' without being taken for a
  // pre-release: "1.2.3-rc.1+b-7" gives metadata "b-7", pre-release "rc.1", then 1, 2, 3.
  auto plus = texte.find('+');
  if (plus != std::string_view::npos) {
    v.metadonnees = std::string(texte.substr(plus + 1));
    if (!identifiants_valides(v.metadonnees))
      return R::erreur("version invalide : " + std::string(texte));
    texte = texte.substr(0, plus);
  }
  auto tiret = texte.find('-');
  if (tiret != std::string_view::npos) {
    v.pre_version = std::string(texte.substr(tiret + 1));
    if (!identifiants_valides(v.pre_version))
      return R::erreur("version invalide : " + std::string(texte));
    texte = texte.substr(0, tiret);
  }
  auto p1 = texte.find('.');
  auto p2 = p1 == std::string_view::npos ? p1 : texte.find('.', p1 + 1);
  if (p2 == std::string_view::npos || !lire_numero(texte.substr(0, p1), v.majeure) ||
      !lire_numero(texte.substr(p1 + 1, p2 - p1 - 1), v.mineure) ||
      !lire_numero(texte.substr(p2 + 1), v.correctif)) {
    return R::erreur("version invalide : " + std::string(texte));
  }
  return R::ok(std::move(v));
}

FichiersEmbarques fichiers_embarques(const DonneesGenerees& d) {
  FichiersEmbarques f;
  for (const auto& fichier : d.fichiers)
    f.table.emplace(std::string(fichier.chemin), fichier.brotli);
  for (auto h : d.hachages_scripts) f.hachages_scripts.emplace_back(h);
  for (const auto& page : d.hachages_par_page) {
    // operator[] creates the list on first use, so two entries for one path add to the same list.
    auto& liste = f.hachages_par_page[std::string(page.chemin)];
    for (auto h : page.hachages) liste.emplace_back(h);
  }
  return f;
}

Resultat<Contexte> assembler_contexte(FichiersEmbarques fichiers, const DonneesGenerees& d) {
  using R = Resultat<Contexte>;
  Contexte c;
  auto version = VersionSemantique::lire(d.version);
  if (!version) return R::erreur(version.erreur());
  // The package's authors and description are left empty, and the version text is kept both raw
  // and parsed.
  c.identite = Identite{std::string(d.nom), std::string(d.version), std::string(d.identifiant),
                        Identite::Paquet{std::string(d.nom), std::move(version.valeur()),
                                         std::string(d.paquet), "", ""}};
  for (const auto& f : d.fenetres) {
    ConfigFenetre w;
    w.label = std::string(f.label);
    w.page = std::string(f.page);
    // A page counts as external whenever its text contains "://"; anything else is looked up among
    // the embedded files.
    w.externe = w.page.find("://") != std::string::npos;
    w.titre = std::string(f.titre);
    w.taille = {f.largeur, f.hauteur};
    w.redimensionnable = f.redimensionnable;
    w.visible = f.visible;
    w.decorations = f.decorations;
    w.toujours_au_dessus = f.toujours_au_dessus;
    w.hors_barre_des_taches = f.hors_barre_des_taches;
    w.titre_masque = f.titre_masque;
    w.maximisable = f.maximisable;
    w.minimisable = f.minimisable;
    w.fermable = f.fermable;
    w.focus = f.focus;
    w.plein_ecran = f.plein_ecran;
    w.maximisee = f.maximisee;
    w.zoom_clavier = f.zoom_clavier;
    c.fenetres.push_back(std::move(w));
  }
  c.csp = std::string(d.csp);
  c.protocole_fichiers = d.protocole_fichiers;
  // Each grant becomes its own single-pattern authorisation appended under its operation, so
  // several rows for one operation add up; one bad pattern fails the whole context.
  for (const auto& a : d.autorisations) {
    auto motif = Motif::lire(a.fenetre);
    if (!motif) return R::erreur(motif.erreur());
    Autorisation aut;
    aut.origine = Origine::Embarquee;
    aut.fenetres.push_back(std::move(motif.valeur()));
    c.permissions[std::string(a.operation)].push_back(std::move(aut));
  }
  c.pont_global = d.pont_global;
  // The bridge script goes before the opener script, and neither is added when the global bridge
  // is off.
  if (d.pont_global) {
    c.scripts_pont.emplace_back(d.script_pont);
    c.scripts_pont.emplace_back(d.script_ouvreur);
  }
  c.icone_rgba = d.icone_rgba;
  c.fichiers = std::move(fichiers);
  return R::ok(std::move(c));
}

std::string politique_securite(std::string_view csp, const std::vector<std::string>& hachages) {
  std::vector<Directive> directives;
  size_t debut = 0;
  // The <= bound lets an empty policy or a trailing piece after the last ';' still go through
  // once; empty pieces between semicolons give no words and are dropped.
  while (debut <= csp.size()) {
    auto fin = csp.find(';', debut);
    auto morceau = csp.substr(debut, fin == std::string_view::npos ? csp.npos : fin - debut);
    auto m = mots(morceau);
    if (!m.empty()) {
      Directive dir{m[0], {}};
      dir.sources.assign(m.begin() + 1, m.end());
      directives.push_back(std::move(dir));
    }
    if (fin == std::string_view::npos) break;
    debut = fin + 1;
  }
  // Only the first "script-src" (matched case-sensitively) receives the hashes. "default-src
  // 'self'" with hash H becomes "default-src 'self'; script-src 'self' H".
  if (!hachages.empty()) {
    auto it = std::find_if(directives.begin(), directives.end(),
                           [](const Directive& d) { return d.nom == "script-src"; });
    if (it == directives.end()) {
      directives.push_back({"script-src", {}});
      it = directives.end() - 1;
    }
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
      it->sources.push_back("'self'");
    }
    for (const auto& h : hachages) it->sources.push_back(h);
  }
  // Rebuilt with "; " between directives and single spaces between sources, so even without hashes
  // the output is the input with whitespace normalised.
  std::string r;
  for (const auto& d : directives) {
    if (!r.empty()) r += "; ";
    r += d.nom;
    for (const auto& s : d.sources) r += " " + s;
  }
  return r;
}

std::optional<std::string> decompresser(std::span<const unsigned char> brotli) {
  auto* etat = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!etat) return std::nullopt;
  std::string sortie;
  const uint8_t* entree = brotli.data();
  size_t reste_entree = brotli.size();
  BrotliDecoderResult res;
  // All input is handed over at once, so the loop only has to drain output 16 KiB at a time while
  // the decoder asks for more room.
  do {
    uint8_t tampon[16384];
    uint8_t* sortie_ptr = tampon;
    size_t reste_sortie = sizeof tampon;
    res = BrotliDecoderDecompressStream(etat, &reste_entree, &entree, &reste_sortie, &sortie_ptr,
                                        nullptr);
    sortie.append(reinterpret_cast<char*>(tampon), sizeof tampon - reste_sortie);
  } while (res == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(etat);
  // Trailing bytes after a complete stream count as broken data too.
  if (res != BROTLI_DECODER_RESULT_SUCCESS || reste_entree != 0) return std::nullopt;
  return sortie;
}

ReponseFichier servir_fichier(const Contexte& ctx, std::string_view chemin) {
  // An empty path and "/" both map to the index page before the lookup.
  if (chemin.empty() || chemin == "/") chemin = "/index.html";
  auto introuvable = ReponseFichier{404, "text/plain", "introuvable : " + std::string(chemin), {}};
  // The map's transparent comparator lets the string_view be looked up without building a string.
  auto it = ctx.fichiers.table.find(chemin);
  if (it == ctx.fichiers.table.end()) return introuvable;
  auto corps = decompresser(it->second);
  // Data that does not decompress gives the same 404 as a missing path.
  if (!corps) return introuvable;
  ReponseFichier r{200, type_mime_de(chemin), std::move(*corps), {}};
  if (r.type_mime == "text/html") {
    // Hashes for every page come first and this page's own are appended; responses that are not
    // HTML leave csp empty.
    std::vector<std::string> hachages = ctx.fichiers.hachages_scripts;
    if (auto p = ctx.fichiers.hachages_par_page.find(chemin);
        p != ctx.fichiers.hachages_par_page.end()) {
      hachages.insert(hachages.end(), p->second.begin(), p->second.end());
    }
    r.csp = politique_securite(ctx.csp, hachages);
  }
  return r;
}

}  // namespace zolt::coquille
