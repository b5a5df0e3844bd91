#pragma once

namespace quorix {

// Loads Qt's own Chinese texts (standard buttons, print and file dialogs), so
// that the whole interface reads in Chinese whatever the desktop's language.
// False when the translation files are missing; the English texts stay then.
bool InstallChineseQtTranslations();

} // namespace quorix
