#pragma once

#include <QString>

namespace platform {

// The user's folders. The app names its folders after the macOS layout; on Linux each of
// those roots maps to its XDG counterpart and everything below keeps the app's own names:
//
//   "~/Library/Application Support"  -> applicationSupport()  $XDG_DATA_HOME   or ~/.local/share
//   "~/Library/Logs"                 -> logs()                $XDG_STATE_HOME  or ~/.local/state
//   "~/Library/Caches"               -> caches()              $XDG_CACHE_HOME  or ~/.cache
//   (preferences)                    -> config()              $XDG_CONFIG_HOME or ~/.config
//   "~/Documents", "~/Desktop"       -> documents(), desktop() the XDG user folders
//   "/Volumes"                       -> volumesRoot()          /media/$USER or
//   $VELMORA_VOLUMES_ROOT
//
// The environment is read on every call, so tests can point HOME and XDG_* elsewhere.
// Relative values are ignored, as the XDG base directory rules require. Paths are returned
// cleaned (no trailing slash); nothing is created.
class Paths final {
public:
    Paths() = delete;

    static QString home();
    static QString applicationSupport();
    static QString logs();
    static QString caches();
    static QString config();
    static QString documents();
    static QString desktop();
    static QString volumesRoot();

    // config()/Velmora/preferences.json
    static QString preferencesFile();
};

} // namespace platform
