/*
 * Checks the GTK side of the menus without showing anything. The embedded status icon must decode
 * as a 44 by 44 PNG with alpha, and creer_icone_gtk must refuse an image that does not decode.
 * Every key name lire_accelerateur produces must be one that GDK resolves.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "application_factice.hpp"
#include "gtk/menus_gtk.hpp"
#include "icone_etat.hpp"
#include "menus.hpp"

namespace zolt::coquille {
namespace {

TEST(IconeEtat, LImageEmbarqueeEstUnModele44Sur44) {
  auto png = icone_barre_etat_png();
  auto* chargeur = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(chargeur, png.data(), png.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(chargeur, nullptr));
  auto* image = gdk_pixbuf_loader_get_pixbuf(chargeur);
  ASSERT_TRUE(image);
  EXPECT_EQ(gdk_pixbuf_get_width(image), 44);
  EXPECT_EQ(gdk_pixbuf_get_height(image), 44);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(image));
  // Transparent corners, a dark glyph in the middle.
  auto* p = gdk_pixbuf_get_pixels(image);
  // Rows are rowstride bytes apart, which may be more than 44 times 4.
  int rang = gdk_pixbuf_get_rowstride(image);
  // Alpha of the top-left pixel, byte 3 of 4.
  EXPECT_EQ(p[3], 0);
  // Pixel (22, 22): 22 rows down, then 22 pixels of 4 bytes across.
  auto* centre = p + 22 * rang + 22 * 4;
  EXPECT_EQ(centre[3], 255);
  // The colour channels together stay below 192, so the middle is dark.
  EXPECT_LT(centre[0] + centre[1] + centre[2], 3 * 64);
  g_object_unref(chargeur);
}

// No display needed: the image is checked before anything is shown.
TEST(IconeEtat, UneImageQuiNeSeDecodePasEstUneErreur) {
  boost::asio::io_context io;
  test::ApplicationFactice app(io.get_executor());
  auto png = icone_barre_etat_png();
  // An empty buffer, a GIF signature and the real PNG cut in half each fail to decode.
  std::vector<std::vector<unsigned char>> images = {
      {},
      {'G', 'I', 'F', '8', '9', 'a'},
      std::vector<unsigned char>(png.begin(), png.begin() + png.size() / 2),  // cut short
  };
  for (auto& image : images) {
    ConfigIcone c;
    c.id = "essai";
    c.png = image;
    auto r = creer_icone_gtk(app, c, nullptr);
    ASSERT_FALSE(r) << image.size();
    EXPECT_TRUE(r.erreur().starts_with("image de l'icône illisible")) << r.erreur();
  }
}

// Every key an accelerator may name is one GTK knows.
TEST(Accelerateur, ChaqueToucheEstConnueDeGtk) {
  // Aliases such as Esc and ArrowDown and bare symbols are included, since lire_accelerateur turns
  // them into GTK key names.
  for (const char* texte :
       {"Up",       "ArrowDown", "Left",      "Right",  "Space",  "Enter", "Return", "Escape",
        "Esc",      "Tab",       "Backspace", "Delete", "Insert", "Home",  "End",    "PageUp",
        "PageDown", "Plus",      "+",         "[",      "]",      ",",     ".",      "/",
        "\\",       ";",         "'",         "`",      "-",      "=",     "a",      "Z",
        "0",        "9",         "F1",        "F12",    "F24"}) {
    auto a = lire_accelerateur(texte);
    ASSERT_TRUE(a) << texte;
    // GDK gives GDK_KEY_VoidSymbol for a name it does not know; 0 is refused too.
    guint touche = gdk_keyval_from_name(a.valeur().touche.c_str());
    EXPECT_NE(touche, static_cast<guint>(GDK_KEY_VoidSymbol)) << texte;
    EXPECT_NE(touche, 0u) << texte;
  }
}

}  // namespace
}  // namespace zolt::coquille
