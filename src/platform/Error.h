#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace quorix {

// A failure inside a command: carries the user's message text. The command's
// handler catches it and shows the text in a modal box.
class Error : public std::exception {
public:
    explicit Error(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString &message() const noexcept { return message_; }
    const char *what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

} // namespace quorix
