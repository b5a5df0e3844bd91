/*
 * A modal form that collects a name, an ODBC driver and a grid of key/value pairs, and passes them
 * to AddUserDataSource. Choosing a driver rebuilds the grid from that driver's keys and decides
 * whether the file button shows. The grid is the only store for the parameters: browsing writes
 * into it and OK reads it back. The dialog closes as accepted only after the data source has been
 * added, and until then the reported name stays empty.
 */
#include "datasource/ui/NewDsnDlg.h"

#include "database/OdbcSetup.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

namespace quorix {

namespace {
// Rows for keys the driver may need beyond the usual ones.
constexpr int kSpareRows = 3;
} // namespace

TNewDsnDlg::TNewDsnDlg(QWidget *parent) : QDialog(parent)
{
    ChooseDatabaseFile = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("选择数据库文件"), UserDataDir(),
                                            QStringLiteral("数据库文件 (*.db *.sqlite *.sqlite3 *.db3 *.mdb *.accdb);;"
                                                           "All Files (*)"));
    };

    setObjectName(QStringLiteral("NewDsnDlg"));
    setWindowTitle(QStringLiteral("新建ODBC数据源"));
    setModal(true);
    setFixedSize(360, 300);

    auto *nameLabel = new QLabel(QStringLiteral("数据源名称："), this);
    nameLabel->move(12, 16);
    edtName = new QLineEdit(this);
    edtName->setObjectName(QStringLiteral("edtName"));
    edtName->setGeometry(100, 12, 248, 21);

    auto *driverLabel = new QLabel(QStringLiteral("驱动程序："), this);
    driverLabel->move(12, 46);
    cbDriver = new QComboBox(this);
    cbDriver->setObjectName(QStringLiteral("cbDriver"));
    cbDriver->setGeometry(100, 42, 248, 21);
    // Filled before the signal is connected, because onDriverChanged uses gridKeys and btnBrowse,
    // which don't exist yet.
    cbDriver->addItems(OdbcDriverNames());

    auto *keysLabel = new QLabel(QStringLiteral("参数：（密码请在连接配置中填写）"), this);
    keysLabel->move(12, 74);
    gridKeys = new QTableWidget(0, 2, this);
    gridKeys->setObjectName(QStringLiteral("gridKeys"));
    gridKeys->setGeometry(12, 92, 336, 160);
    gridKeys->setHorizontalHeaderLabels({QStringLiteral("参数名"), QStringLiteral("参数值")});
    gridKeys->verticalHeader()->hide();
    gridKeys->setColumnWidth(0, 120);
    gridKeys->horizontalHeader()->setStretchLastSection(true);

    btnBrowse = new QPushButton(QStringLiteral("选择文件(&B)..."), this);
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    btnBrowse->setGeometry(12, 264, 100, 25);
    // Keeps Enter on OK: an auto-default button would become the default while it has the focus.
    btnBrowse->setAutoDefault(false);

    btnOk = new QPushButton(QStringLiteral("确定(&O)"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(192, 264, 75, 25);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(273, 264, 75, 25);

    connect(cbDriver, &QComboBox::currentTextChanged, this, &TNewDsnDlg::onDriverChanged);
    connect(btnOk, &QPushButton::clicked, this, &TNewDsnDlg::onAddDataSource);
    connect(btnBrowse, &QPushButton::clicked, this, &TNewDsnDlg::onBrowseDatabaseFile);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The first driver was selected before the connection was made, so its rows are filled in
    // here.
    onDriverChanged();
}

void TNewDsnDlg::onDriverChanged()
{
    const QStringList keys = OdbcDriverKeys(cbDriver->currentText());
    // A driver with one key gets 1 + 3 = 4 rows: row 0 carries the key, and rows 1 to 3 stay blank
    // because value(r) gives an empty string past the end of the list.
    gridKeys->setRowCount(int(keys.size()) + kSpareRows);
    for (int r = 0; r < gridKeys->rowCount(); ++r) {
        gridKeys->setItem(r, 0, new QTableWidgetItem(keys.value(r)));
        // New items replace the old ones, so values typed for the previous driver are dropped.
        gridKeys->setItem(r, 1, new QTableWidgetItem());
    }
    // Drivers that read a file take its path there.
    btnBrowse->setVisible(keys == QStringList{QStringLiteral("Database")});
}

void TNewDsnDlg::onBrowseDatabaseFile()
{
    const QString file = ChooseDatabaseFile();
    if (file.isEmpty())
        return;
    for (int r = 0; r < gridKeys->rowCount(); ++r) {
        // Key names can be edited, so the row is found by its text, ignoring case. If no row has
        // that name, the chosen path is dropped.
        if (gridKeys->item(r, 0)->text().compare(QLatin1String("Database"), Qt::CaseInsensitive) == 0) {
            gridKeys->item(r, 1)->setText(file);
            return;
        }
    }
}

void TNewDsnDlg::onAddDataSource()
{
    OdbcKeyValues keys;
    for (int r = 0; r < gridKeys->rowCount(); ++r) {
        const QTableWidgetItem *key = gridKeys->item(r, 0);
        const QTableWidgetItem *value = gridKeys->item(r, 1);
        const QString k = key ? key->text().trimmed() : QString();
        const QString v = value ? value->text().trimmed() : QString();
        // Untouched spare rows are skipped, but a key with an empty value is still passed on.
        if (k.isEmpty() && v.isEmpty())
            continue;
        // Stops before anything is written, since the data source is added only after the whole
        // grid has been read.
        if (k.isEmpty()) {
            ShowWarningBox(QStringLiteral("请填写参数名！"));
            return;
        }
        keys.append({k, v});
    }
    try {
        AddUserDataSource(edtName->text(), cbDriver->currentText(), keys);
    } catch (const Error &e) {
        // The dialog stays open with its fields intact, so the entry can be corrected and tried
        // again.
        ShowWarningBox(e.message());
        return;
    }
    added_ = edtName->text().trimmed();
    accept();
}

} // namespace quorix
