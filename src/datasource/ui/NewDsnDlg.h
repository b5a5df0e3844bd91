#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace quorix {

// Adds a user ODBC data source: a name, one of the installed drivers and the
// driver's usual keys, written to the user's odbc.ini.
class TNewDsnDlg : public QDialog {
    Q_OBJECT
public:
    explicit TNewDsnDlg(QWidget *parent = nullptr);

    // The name of the data source added; empty until OK succeeded.
    QString DataSourceName() const { return added_; }

    // The database file chosen in a file dialog; empty when none. Replaceable
    // so the window can be exercised alone.
    std::function<QString()> ChooseDatabaseFile;

    void onDriverChanged();
    void onAddDataSource();
    // Puts a chosen file into the "Database" row.
    void onBrowseDatabaseFile();

private:
    QLineEdit *edtName;
    QComboBox *cbDriver;
    QTableWidget *gridKeys;
    QPushButton *btnBrowse;
    QPushButton *btnOk;
    QPushButton *btnCancel;
    QString added_;
};

} // namespace quorix
