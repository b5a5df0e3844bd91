#pragma once

#include <QString>
#include <QTextBrowser>

namespace quorix {

// The help file: a folder of HTML pages beside the program.
QString HelpFile();

// Shows one topic of the help file, addressed the classic way: the help file
// followed by "::/" and the page name (e.g. HelpFile() + "::/abstract_index.htm").
// A missing bundle or page gives "对不起，打开帮助文件出错！" under "错误提示".
// Returns whether the topic is on screen.
bool ShowHelpTopic(const QString &address);

// The one help window of the process (created on first use, kept until the end).
class THelpViewer : public QTextBrowser {
    Q_OBJECT
public:
    explicit THelpViewer(QWidget *parent = nullptr);

    static THelpViewer *instance(bool create = true);
};

} // namespace quorix
