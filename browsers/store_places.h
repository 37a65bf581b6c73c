#pragma once

#include <QString>

#include <string>
#include <vector>

namespace navoki::browsers {

// One bookmark store of one browser profile.
struct StoreLocation {
    QString name;      // what --import takes: "firefox:default-release", "chromium:Default"
    QString browser;   // the browser as the user knows it: "Firefox", "Chromium (snap)"
    QString profile;   // the profile's name as the browser shows it
    std::string path;  // the store file: places.sqlite, or Bookmarks
};

// A profile that was named but could not be used, and why.
struct PlaceProblem {
    std::string path;
    QString reason;
};

struct StorePlaces {
    std::vector<StoreLocation> stores;
    std::vector<PlaceProblem> problems;
};

// The folders the browsers keep their profiles under.
struct UserFolders {
    std::string home;        // $HOME
    std::string configHome;  // $XDG_CONFIG_HOME, else $HOME/.config
};

UserFolders userFolders();

// Every bookmark store of the user's browsers that exists: Firefox's
// profiles from each profiles.ini (in ~/.mozilla/firefox, in
// $XDG_CONFIG_HOME/mozilla/firefox, and in the snap's and the flatpak's
// folders), and every profile in the Local State of Chrome, Chromium, Brave,
// Vivaldi and Edge (in $XDG_CONFIG_HOME and their snap and flatpak folders).
// A profile outside the home folder, one whose links loop, and one that
// cannot be read are refused, each with its reason. One file found by two
// ways is listed once.
StorePlaces findStores(const UserFolders& folders);

}  // namespace navoki::browsers
