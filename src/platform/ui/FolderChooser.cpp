/*
 * Runs Qt's file dialog in directory mode and turns the choice into a path to which a file name
 * can be appended directly.
 */
#include "platform/ui/FolderChooser.h"

#include <QFileDialog>

namespace quorix {

QString ChooseFolder(QWidget *parent, const QString &caption)
{
    QFileDialog dialog(parent, caption);
    dialog.setObjectName(QStringLiteral("FolderChooser"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    QString path = dialog.selectedFiles().constFirst();
    if (path.isEmpty())
        return {};
    // The root folder "/" already ends with the separator and must not become "//".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

} // namespace quorix
