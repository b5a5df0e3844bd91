/*
 * Checks that ChooseFolder() returns the picked folder with a closing slash, or an empty string if
 * the dialog is dismissed; the call blocks, so the handler that answers the dialog is set up
 * beforehand.
 */
#include "platform/ui/FolderChooser.h"
#include "support/ui/ModalDriver.h"

#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>

using namespace quorix;
using namespace Qt::StringLiterals;

class TestFolderChooser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chosenFolderEndsWithSeparator()
    {
        QTemporaryDir dir;
        QString caption;
        test::onNextModal<QFileDialog>([&](QFileDialog *d) {
            caption = d->windowTitle();
            QCOMPARE(d->fileMode(), QFileDialog::Directory);
            d->setDirectory(dir.path());
            d->selectFile(dir.path());
            QMetaObject::invokeMethod(d, "accept");
        });
        const QString chosen = ChooseFolder(nullptr, u"选择文件夹"_s);
        QCOMPARE(caption, u"选择文件夹"_s);
        // QTemporaryDir gives its path without a closing slash, so ChooseFolder() must have added
        // it.
        QCOMPARE(chosen, dir.path() + u'/');
    }

    void nothingChosenIsEmpty()
    {
        test::onNextModal<QFileDialog>([](QFileDialog *d) { d->reject(); });
        QCOMPARE(ChooseFolder(nullptr, u"x"_s), QString());
    }
};

QTEST_MAIN(TestFolderChooser)
#include "tst_folderchooser.moc"
