/*
 * Asks QApplication for the active modal window, null when there is none.
 */
#include "support/ui/ModalDriver.h"

namespace quorix::test {

QWidget *activeModal() { return QApplication::activeModalWidget(); }

} // namespace quorix::test
