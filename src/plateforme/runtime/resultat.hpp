/*
 * Holds either a value of T (variant index 0) or an error text (index 1); ok() tells which, and
 * callers must check it before valeur() or erreur(), since std::get throws std::bad_variant_access
 * on the wrong side. Resultat<void> keeps a flag and a text instead, the text empty on success.
 */
#pragma once
// A value or an error text: the one way fallible operations report failure.

#include <string>
#include <utility>
#include <variant>

namespace zolt {

template <class T>
class [[nodiscard]] Resultat {
 public:
  // Asio needs a default value for results of coroutines; it is an error.
  Resultat() : etat_(std::in_place_index<1>, "aucun résultat") {}
  static Resultat ok(T valeur) { return Resultat(std::in_place_index<0>, std::move(valeur)); }
  static Resultat erreur(std::string texte) {
    return Resultat(std::in_place_index<1>, std::move(texte));
  }

  bool ok() const { return etat_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& valeur() & { return std::get<0>(etat_); }
  const T& valeur() const& { return std::get<0>(etat_); }
  // Moves the value out of an rvalue result, as in std::move(r).valeur(), leaving r's T
  // moved-from.
  T&& valeur() && { return std::get<0>(std::move(etat_)); }
  const std::string& erreur() const { return std::get<1>(etat_); }

 private:
  // The index picks the variant side explicitly, so ok and erreur stay distinct even when T is
  // std::string.
  template <std::size_t I, class A>
  Resultat(std::in_place_index_t<I> i, A&& a) : etat_(i, std::forward<A>(a)) {}
  std::variant<T, std::string> etat_;
};

template <>
class [[nodiscard]] Resultat<void> {
 public:
  Resultat() : erreur_("aucun résultat"), ok_(false) {}
  static Resultat succes() { return Resultat(std::string(), true); }
  static Resultat erreur(std::string texte) { return Resultat(std::move(texte), false); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& erreur() const { return erreur_; }

 private:
  Resultat(std::string e, bool ok) : erreur_(std::move(e)), ok_(ok) {}
  std::string erreur_;
  bool ok_;
};

}  // namespace zolt
