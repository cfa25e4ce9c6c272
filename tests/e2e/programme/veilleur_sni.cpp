// A tiny org.kde.StatusNotifierWatcher for the end-to-end tests: it takes the
// name on the session bus, says a host is there, and prints one line per item
// that registers: "item <bus name> <object path>". It stops on SIGTERM.
// ZOLT_VEILLEUR_REFUS=N answers the first N registrations with an error, each
// printed "refus <service>": an item that never reached the watcher.
//
//   zolt-veilleur-sni disposition NOM CHEMIN   prints the item's menu, one line
//     per entry (dbusmenu id, then label, enabled, visible, toggle type and
//     state, type), tab-separated, read with com.canonical.dbusmenu.GetLayout.

#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Introspection data for the one object. Only methods and property reads are handled: `appel` and
// `propriete`.
constexpr const char* interface_xml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// Each registered item as bus name directly followed by object path, for example ":1.7" and
// "/StatusNotifierItem" give ":1.7/StatusNotifierItem".
std::vector<std::string> items;
// Registrations still to refuse, set from ZOLT_VEILLEUR_REFUS.
int refus = 0;

// Only RegisterStatusNotifierItem does anything. Every other method, RegisterStatusNotifierHost
// included, gets an empty successful reply at the end.
void appel(GDBusConnection* c, const gchar* emetteur, const gchar*, const gchar*,
           const gchar* methode, GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  if (g_strcmp0(methode, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    // "&s" borrows the string from `params`, so nothing is freed.
    g_variant_get(params, "(&s)", &service);
    if (refus > 0) {
      --refus;
      std::printf("refus %s\n", service ? service : "");
      std::fflush(stdout);
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed",
                                                 "refused");
      // A refused item is neither stored nor signalled.
      return;
    }
    // An item gives its object path, or its bus name (then the path is the usual one).
    std::string chemin = service && service[0] == '/' ? service : "/StatusNotifierItem";
    std::string nom = service && service[0] != '/' ? service : emetteur;
    items.push_back(nom + chemin);
    std::printf("item %s %s\n", nom.c_str(), chemin.c_str());
    std::fflush(stdout);
    // A null destination broadcasts the signal to every listener.
    g_dbus_connection_emit_signal(c, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", items.back().c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(inv, nullptr);
}

// A host is always reported present, with protocol version 0. Any other property name, which the
// interface limits to RegisteredStatusNotifierItems, gets the list of stored items.
GVariant* propriete(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nom,
                    GError**, gpointer) {
  if (g_strcmp0(nom, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(nom, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (auto& i : items) g_variant_builder_add(&b, "s", i.c_str());
  return g_variant_builder_end(&b);
}

// The value of a dbusmenu property, as text; the protocol's default when absent.
std::string texte_propriete(GVariant* props, const char* nom, const char* defaut) {
  // A null expected type accepts any value type. The returned reference is released at the end.
  GVariant* v = g_variant_lookup_value(props, nom, nullptr);
  if (!v) return defaut;
  std::string r;
  // Strings stay as they are, booleans become true or false, int32 values become decimal, and
  // anything else uses GVariant's text form. A missing "enabled", for example, gives the default
  // "true".
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) {
    r = g_variant_get_string(v, nullptr);
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) {
    r = g_variant_get_boolean(v) ? "true" : "false";
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) {
    r = std::to_string(g_variant_get_int32(v));
  } else {
    gchar* t = g_variant_print(v, FALSE);
    r = t;
    g_free(t);
  }
  g_variant_unref(v);
  return r;
}

// Makes two synchronous calls, each with a 5 s timeout: reading the item's Menu property, then
// GetLayout on that path. Any failure writes the error to stderr and returns 1.
int disposition(const char* nom, const char* chemin) {
  GError* err = nullptr;
  auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) return 1;
  // The item's menu path, then its layout.
  auto* menu = g_dbus_connection_call_sync(
      bus, nom, chemin, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!menu) {
    std::fprintf(stderr, "Menu: %s\n", err->message);
    return 1;
  }
  GVariant* v = nullptr;
  g_variant_get(menu, "(v)", &v);
  // The inner value is an object path, which g_variant_get_string also accepts.
  std::string chemin_menu = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  g_variant_unref(menu);
  // GetLayout asks for parent 0 and depth -1. The empty property list asks for every property.
  const gchar* aucune[] = {nullptr};
  auto* r = g_dbus_connection_call_sync(bus, nom, chemin_menu.c_str(), "com.canonical.dbusmenu",
                                        "GetLayout", g_variant_new("(ii^as)", 0, -1, aucune),
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!r) {
    std::fprintf(stderr, "GetLayout: %s\n", err->message);
    return 1;
  }
  std::printf("menu %s\n", chemin_menu.c_str());
  // The reply is (u(ia{sv}av)): child 1 is the root node, and its child 2 is the array of boxed
  // children. Only the root's direct children are printed.
  GVariant* racine = g_variant_get_child_value(r, 1);
  GVariant* enfants = g_variant_get_child_value(racine, 2);
  for (gsize i = 0; i < g_variant_n_children(enfants); ++i) {
    GVariant* boite = g_variant_get_child_value(enfants, i);
    GVariant* enfant = g_variant_get_variant(boite);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(enfant, 0, "i", &id);
    props = g_variant_get_child_value(enfant, 1);
    std::printf("%d\t%s\t%s\t%s\t%s\t%s\t%s\n", id, texte_propriete(props, "label", "").c_str(),
                texte_propriete(props, "enabled", "true").c_str(),
                texte_propriete(props, "visible", "true").c_str(),
                texte_propriete(props, "toggle-type", "").c_str(),
                texte_propriete(props, "toggle-state", "-1").c_str(),
                texte_propriete(props, "type", "standard").c_str());
    g_variant_unref(props);
    g_variant_unref(enfant);
    g_variant_unref(boite);
  }
  g_variant_unref(enfants);
  g_variant_unref(racine);
  g_variant_unref(r);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly three arguments starting with "disposition" run the one-off dump. Anything else runs
  // the watcher.
  if (argc == 4 && g_strcmp0(argv[1], "disposition") == 0) return disposition(argv[2], argv[3]);
  // atoi turns a value that is not a number into 0, which means no refusals.
  if (const char* n = g_getenv("ZOLT_VEILLEUR_REFUS")) refus = std::atoi(n);
  GError* err = nullptr;
  auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::fprintf(stderr, "bus: %s\n", err->message);
    return 1;
  }
  auto* noeud = g_dbus_node_info_new_for_xml(interface_xml, &err);
  // Holds a method handler and a property getter, with no setter.
  static const GDBusInterfaceVTable table = {appel, propriete, nullptr, {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", noeud->interfaces[0], &table,
                                    nullptr, nullptr, &err);
  auto* boucle = g_main_loop_new(nullptr, FALSE);
  // "pret" is printed only once the name is owned, so tests can wait for it before starting items.
  // If the name is lost or cannot be taken, the loop ends.
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("pret\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer b) {
        g_main_loop_quit(static_cast<GMainLoop*>(b));
      },
      boucle, nullptr);
  // The signal is handled inside the main loop, where it ends the loop so main returns 0.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer b) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(b));
        return G_SOURCE_REMOVE;
      },
      boucle);
  g_main_loop_run(boucle);
  return 0;
}
