/*
 * Rejects every page-to-shell command as unknown, naming it in the reply.
 */
#include "commandes.hpp"

namespace zolt::commandes {

void distribuer(coquille::Application&, coquille::Appel appel) {
  appel.reponse.rejeter("commande inconnue : " + appel.nom);
}

}  // namespace zolt::commandes
