#pragma once

#include <QDialog>
#include <QLabel>
#include <QUrl>

class QPushButton;

namespace quorix {

// A text that opens an address when clicked: blue, underlined, hand cursor.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    TLinkLabel(const QString &text, const QUrl &address, QWidget *parent = nullptr);
    const QUrl &Address() const { return Address_; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QUrl Address_;
};

// The about box: program icon, product name with version, rights holder, the
// product's web page and the support mail address as links, and "确定".
class TAboutxDlg : public QDialog {
    Q_OBJECT
public:
    explicit TAboutxDlg(QWidget *parent = nullptr);

    // The one about box, created on first use as a child of the owner and kept
    // as long as the owner lives.
    static TAboutxDlg *instance(QWidget *owner);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLabel *imgIcon = nullptr;
    QLabel *lblProduct = nullptr;
    QLabel *lblRights = nullptr;
    QLabel *lblHomeHeading = nullptr;
    TLinkLabel *lblHomePage = nullptr;
    QLabel *lblSupportHeading = nullptr;
    TLinkLabel *lblSupportMail = nullptr;
    QPushButton *btnOK = nullptr;
};

// The about box when it has been created, else null.
TAboutxDlg *AboutxDlg();

} // namespace quorix
