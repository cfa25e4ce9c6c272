#pragma once
// zolt::Resultat comes from the run-time module. Until that module is built in the same tree,
// a copy of its interface stands in, so that this library builds on its own.
#if __has_include("resultat.hpp")
#include "resultat.hpp"
#else
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zolt {

template <class T>
class Resultat {
 public:
  static Resultat ok(T v) { return Resultat(std::in_place_index<0>, std::move(v)); }
  static Resultat erreur(std::string e) { return Resultat(std::in_place_index<1>, std::move(e)); }
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& valeur() { return std::get<0>(v_); }
  const T& valeur() const { return std::get<0>(v_); }
  const std::string& erreur() const { return std::get<1>(v_); }

 private:
  template <std::size_t I, class A>
  Resultat(std::in_place_index_t<I> i, A&& a) : v_(i, std::forward<A>(a)) {}
  std::variant<T, std::string> v_;
};

template <>
class Resultat<void> {
 public:
  static Resultat succes() { return Resultat(std::nullopt); }
  static Resultat erreur(std::string e) { return Resultat(std::move(e)); }
  bool ok() const { return !e_; }
  explicit operator bool() const { return ok(); }
  const std::string& erreur() const { return *e_; }

 private:
  explicit Resultat(std::optional<std::string> e) : e_(std::move(e)) {}
  std::optional<std::string> e_;
};

}  // namespace zolt
#endif
