#pragma once

namespace navoki {

// Installs Qt's own Japanese texts (qtbase_ja from the system's Qt
// translations) into the running application, so that Qt's file dialogs,
// standard buttons and command-line messages speak the program's language
// whatever the locale. False when the translation is not installed.
bool installQtTranslation();

}  // namespace navoki
