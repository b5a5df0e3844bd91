#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;

namespace quorix {

// The database connection wizard: builds the connection string of an ODBC data
// source, an Access, SQLite or spreadsheet file from a few fields, tests it and hands it back. One
// instance for the whole run, so the fields keep what was typed.
class TDblinkForm : public QDialog {
    Q_OBJECT
public:
    explicit TDblinkForm(QWidget *parent = nullptr);

    // The process-wide instance, created on first use.
    static TDblinkForm *instance();

    // The string handed back: non-empty after Finish or Test, empty after Cancel.
    QString ConnectString() const { return connectString_; }

    // The data source names, each followed by "#0#" (unixODBC's user and system
    // data sources). Replaceable so the window can be exercised alone.
    std::function<QString()> DataSourceList;
    // The Access file chosen in a file dialog; empty when none.
    std::function<QString()> ChooseDatabaseFile;
    // Adds a data source and gives its name; empty when none was added.
    std::function<QString()> AddDataSource;
    // The SQLite file chosen in a file dialog; empty when none.
    std::function<QString()> ChooseSqliteFile;
    // The spreadsheet chosen in a file dialog; empty when none.
    std::function<QString()> ChooseSpreadsheetFile;
    // The installed ODBC drivers (unixODBC's list), which decide the kinds offered.
    std::function<QStringList()> DriverList;

    // Shows the kinds that can be used here and, for the others, what to install.
    void showUsableKinds();

    // The string of the chosen kind from the fields as they are.
    QString BuildConnectString() const;

    void onNext();
    void onTabChanged();
    void onNewDataSource();
    void onBrowseDatabaseFile();
    void onBrowseSqliteFile();
    void onBrowseSpreadsheetFile();
    void onTestConnection();
    void onFinish();
    void onCancel();
    void onEmptyPasswordToggled();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fillDataSources();

    QString connectString_;
    QTabWidget *tabs;
    QWidget *kindTab;
    QWidget *parametersTab;
    QList<QRadioButton *> kinds_; // in the order of the tab
    QList<QWidget *> panels_;     // the parameter panel of each kind
    QRadioButton *rbODBC;
    QRadioButton *rbAccess;
    QRadioButton *rbSQLite;
    QRadioButton *rbSpreadsheet;
    QList<QLabel *> hints_; // beside each kind: why it cannot be chosen here
    QPushButton *btnNext;
    QComboBox *cbDSN;
    QPushButton *btnNewDsn;
    QLineEdit *edtOdbcUser;
    QLineEdit *edtOdbcPassword;
    QLineEdit *edtMdbFile;
    QPushButton *btnBrowse;
    QLineEdit *edtMdbUser;
    QLineEdit *edtMdbPassword;
    QLineEdit *edtSqliteFile;
    QPushButton *btnSqliteBrowse;
    QLineEdit *edtSheetFile;
    QPushButton *btnSheetBrowse;
    QLineEdit *edtSqlPassword;
    QCheckBox *chkEmptyPassword;
    QLineEdit *edtSybPassword;
    QCheckBox *chkSybEmptyPassword;
    QPushButton *btnTest;
    QPushButton *btnCancel;
    QPushButton *btnFinish;
};

} // namespace quorix
