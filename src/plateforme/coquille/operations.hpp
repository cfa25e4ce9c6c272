/*
 * Lists the shell's built-in areas and every built-in operation name, and answers two questions
 * about a call name. The first is whether its area, the text before the first ".", is one of the
 * shell's, which sorts a call into built-in or program command. The second is whether the whole
 * name is a listed operation, which is stricter: "window.foo" passes est_operation_integree but
 * fails operation_connue. Both are linear searches over constexpr tables.
 */
#pragma once
// Names of the shell's built-in operations, as pages call them through the bridge
// ("<area>.<operation>"). The permission files name the same operations, and the
// context generator refuses a name that is not listed here.

#include <algorithm>
#include <array>
#include <string_view>

namespace zolt::coquille {

// The declared size must match the entries. More entries fail to compile; fewer would leave empty
// string_views, and an empty area would then match any name that starts with ".".
inline constexpr std::array<std::string_view, 10> domaines_integres = {
    "window", "webview", "event", "app", "menu", "tray", "image", "path", "resources", "opener",
};

// The size is deduced. Every name's area, before the dot, is one of domaines_integres, so any name
// that operation_connue accepts also passes est_operation_integree.
inline constexpr std::string_view operations_integrees[] = {
    // windows
    "window.show",
    "window.hide",
    "window.setFocus",
    "window.setPosition",
    "window.center",
    "window.startDragging",
    "window.toggleMaximize",
    "window.title",
    "window.theme",
    "window.scaleFactor",
    "window.innerPosition",
    "window.outerPosition",
    "window.innerSize",
    "window.outerSize",
    "window.currentMonitor",
    "window.primaryMonitor",
    "window.availableMonitors",
    "window.monitorFromPoint",
    "window.cursorPosition",
    "window.getAll",
    "window.activityName",
    "window.sceneIdentifier",
    "window.isFullscreen",
    "window.isMinimized",
    "window.isMaximized",
    "window.isFocused",
    "window.isDecorated",
    "window.isResizable",
    "window.isMaximizable",
    "window.isMinimizable",
    "window.isClosable",
    "window.isVisible",
    "window.isEnabled",
    "window.isAlwaysOnTop",
    "window.create",
    "window.close",
    "window.destroy",
    "window.minimize",
    "window.unminimize",
    "window.maximize",
    "window.unmaximize",
    "window.setSize",
    "window.setMinSize",
    "window.setMaxSize",
    "window.setTitle",
    "window.setDecorations",
    "window.setAlwaysOnTop",
    "window.setResizable",
    "window.setFullscreen",
    "window.startResizeDragging",
    // web views
    "webview.getAll",
    "webview.position",
    "webview.size",
    "webview.toggleDevtools",
    "webview.setZoom",
    "webview.create",
    "webview.show",
    "webview.hide",
    "webview.setPosition",
    "webview.setSize",
    "webview.close",
    "webview.print",
    "webview.clearBrowsingData",
    // events
    "event.listen",
    "event.unlisten",
    "event.emit",
    "event.emitTo",
    // application
    "app.name",
    "app.version",
    "app.shellVersion",
    "app.identifier",
    "app.bundleType",
    "app.supportsMultipleWindows",
    "app.registerListener",
    "app.removeListener",
    "app.hide",
    "app.show",
    "app.exit",
    "app.defaultWindowIcon",
    // menus
    "menu.new",
    "menu.createDefault",
    "menu.append",
    "menu.prepend",
    "menu.insert",
    "menu.remove",
    "menu.removeAt",
    "menu.get",
    "menu.items",
    "menu.popup",
    "menu.text",
    "menu.setText",
    "menu.isEnabled",
    "menu.setEnabled",
    "menu.isChecked",
    "menu.setChecked",
    "menu.setAccelerator",
    "menu.setIcon",
    "menu.setAsAppMenu",
    "menu.setAsWindowMenu",
    "menu.setAsHelpMenu",
    "menu.setAsWindowsMenu",
    // status-bar icons
    "tray.new",
    "tray.getById",
    "tray.removeById",
    "tray.setIcon",
    "tray.setIconAsTemplate",
    "tray.setIconWithAsTemplate",
    "tray.setMenu",
    "tray.setShowMenuOnLeftClick",
    "tray.setTempDirPath",
    "tray.setTitle",
    "tray.setTooltip",
    "tray.setVisible",
    // images
    "image.new",
    "image.fromBytes",
    "image.fromPath",
    "image.rgba",
    "image.size",
    // paths
    "path.resolveDirectory",
    "path.resolve",
    "path.normalize",
    "path.join",
    "path.dirname",
    "path.extname",
    "path.basename",
    "path.isAbsolute",
    // resources
    "resources.close",
    // opener extension
    "opener.openUrl",
    "opener.openPath",
    "opener.revealItemInDir",
};

// A call is a built-in operation when its name starts with one of the shell's
// areas; everything else is one of the program's own commands.
inline bool est_operation_integree(std::string_view nom) {
  // Only the first dot splits: "window.a.b" has the area "window" and counts as built-in, while a
  // name with no dot, such as "window", never does.
  auto point = nom.find('.');
  if (point == std::string_view::npos) return false;
  // An empty area, from a name such as ".show", matches no listed area.
  auto domaine = nom.substr(0, point);
  return std::find(domaines_integres.begin(), domaines_integres.end(), domaine) !=
         domaines_integres.end();
}

// An exact, case-sensitive match on the full name: "window.Show" and "window.show " are not known.
inline bool operation_connue(std::string_view nom) {
  return std::find(std::begin(operations_integrees), std::end(operations_integrees), nom) !=
         std::end(operations_integrees);
}

}  // namespace zolt::coquille
