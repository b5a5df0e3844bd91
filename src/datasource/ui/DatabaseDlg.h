#pragma once

#include "database/DbConnection.h"
#include "datasource/WizardFields.h"

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStandardItemModel;
class QTableView;
class QTableWidget;

namespace quorix {

// The data-source wizard: address book, an external database (customer table,
// shown and phone fields with their labels, business table and its relation)
// or one account of the Velmar product. Finish writes Quoria.ini. One instance
// for the whole run; every showing starts again at the first page.
class TDatabaseDlg : public QDialog {
    Q_OBJECT
public:
    explicit TDatabaseDlg(QWidget *parent = nullptr);
    ~TDatabaseDlg() override;

    // The process-wide instance, created on first use.
    static TDatabaseDlg *instance();

    // Runs the connection wizard and gives its string; empty when cancelled.
    // Replaceable so the window can be exercised alone.
    std::function<QString()> RunConnectionWizard;
    // The folder chooser: a path ending with '/', or empty when none was chosen.
    std::function<QString(const QString &caption)> ChooseFolder;

    int Page() const { return page_; }
    const QList<TxField> &CustomerFields() const { return xFields_; }
    const QList<TyField> &BusinessFields() const { return yFields_; }
    QString CustomerTable() const { return customerTable_; }
    QString BusinessTable() const { return businessTable_; }
    QString ConnectString() const { return connectString_; }

    // Every showing starts again at the first page, on the source Quoria.ini
    // holds now: its connection, tables, marks, labels and relation filled in.
    void startOver();
    // True once the user has changed something in this showing; until then
    // Finish is never the default button, so Enter cannot rewrite the settings.
    bool Changed() const { return changed_; }
    void onSourceChosen();
    void onNext();
    void onBack();
    void onFinish();
    void onChooseDataSource();
    void onCustomerTableChanged();
    void onBusinessTableChanged();
    void onRelatedFieldChanged();
    void onCustomerFieldClicked(int row, int column);
    void onRelationCellSelected(int row, int column);
    void onMoveFieldUp();
    void onMoveFieldDown();
    void onMoveBusinessFieldUp();
    void onMoveBusinessFieldDown();
    void onBusinessColumnEdited(int row, int column);
    void onChooseVelmarFolder();
    void onTestAccount();
    void OpenAccountList();

Q_SIGNALS:
    // Finish wrote a new Quoria.ini; whoever looks callers up reopens it.
    void sourceChanged();

protected:
    void showEvent(QShowEvent *event) override;

public:
    void done(int result) override;

private:
    void showPage(int page, bool next, bool finish, bool prevEnabled);
    void hideAllPages();
    void fillCustomerGrid();
    void fillRelationGrid();
    void placeRelatedFieldBox();
    void selectAccount(const QModelIndex &index);
    bool finishExternal(QString *error);
    void loadStoredSource();
    void loadExternal(const ExternalDatabaseChoice &stored);
    void selectStoredAccount(const QString &path);
    void markChanged();
    void updateDefaultButton();

    QList<TxField> xFields_;
    QList<TyField> yFields_;
    QString customerTable_;
    QString businessTable_;
    QString connectString_;
    int page_ = 1;
    DataSourceKind storedKind_ = DataSourceKind::AddressBook;
    bool changed_ = false;
    bool filling_ = false;       // the grids are being filled, not edited
    DbConnection externalDb_;    // the external database
    DbConnection accountListDb_; // the Velmar product's account list
    QPixmap mark_;               // the image of a set mark

    QList<QWidget *> pages_;
    QRadioButton *rbAddrBook;
    QRadioButton *rbExternal;
    QRadioButton *rbVelmar;
    QComboBox *customerTableBox;
    QPushButton *chooseSourceButton;
    QTableWidget *customerFieldGrid;
    QPushButton *btnUp;
    QPushButton *btnDown;
    QLineEdit *velmarFolderEdit;
    QPushButton *chooseFolderButton;
    QTableView *accountGrid;
    QStandardItemModel *accounts_;
    QLineEdit *accountPathEdit;
    QPushButton *testAccountButton;
    QComboBox *businessTableBox;
    QTableWidget *relationGrid;
    QComboBox *relatedFieldBox;
    QPushButton *btnBizUp;
    QPushButton *btnBizDown;
    QPushButton *btnPrev;
    QPushButton *btnNext;
    QPushButton *btnFinish;
    QPushButton *btnCancel;
};

} // namespace quorix
