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

    void FormShow();
    void rbSourceClick();
    void btnNextClick();
    void btnPrevClick();
    void btnFinishClick();
    void btnCancelClick();
    void BitBtn1Click();
    void ComboBox1Change();
    void ComboBox2Change();
    void ComboBox3Change();
    void StringGrid1Click(int row, int column);
    void StringGrid2SelectCell(int row, int column);
    void btnUpClick();
    void btnDownClick();
    void Button1Click();
    void Button2Click();
    void OpenAccountList();

protected:
    void showEvent(QShowEvent *event) override;

public:
    void done(int result) override;

private:
    void showPage(int page, bool next, bool finish, bool prevEnabled);
    void hideAllPages();
    void fillCustomerGrid();
    void fillRelationGrid();
    void placeComboBox3();
    void selectAccount(const QModelIndex &index);
    bool finishExternal(QString *error);

    QList<TxField> xFields_;
    QList<TyField> yFields_;
    QString customerTable_;
    QString businessTable_;
    QString connectString_;
    int page_ = 1;
    DbConnection ADOConnection1; // the external database
    DbConnection ADOConnection2; // the Velmar product's account list
    QPixmap mark_;               // the image of a set mark

    QList<QWidget *> pages_;
    QRadioButton *rbAddrBook;
    QRadioButton *rbExternal;
    QRadioButton *rbVelmar;
    QComboBox *ComboBox1;
    QPushButton *BitBtn1;
    QTableWidget *StringGrid1;
    QPushButton *btnUp;
    QPushButton *btnDown;
    QLineEdit *PathEdit1;
    QPushButton *Button1;
    QTableView *DBGrid1;
    QStandardItemModel *accounts_;
    QLineEdit *DBEdit1;
    QPushButton *Button2;
    QComboBox *ComboBox2;
    QTableWidget *StringGrid2;
    QComboBox *ComboBox3;
    QPushButton *btnPrev;
    QPushButton *btnNext;
    QPushButton *btnFinish;
    QPushButton *btnCancel;
};

} // namespace quorix
