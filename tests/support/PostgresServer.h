#pragma once

#include <QString>
#include <QTemporaryDir>

namespace quorix::test {

// A throw-away PostgreSQL server for one test: a fresh cluster in a temporary
// folder, listening on 127.0.0.1 only, on a free port (another one when the
// port chosen is taken before the server binds it), with the superuser
// "quorix" trusted without a password. PostgreSQL refuses to run as root, so
// when the test runs as root the server runs as the user "postgres". The server
// is stopped when the object goes, whatever the test's outcome.
class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    bool running() const { return running_; }
    // Stops the server as a crash or a restart does (clients are cut off), and
    // starts it again on the same port with the same data; false when it
    // does not come up, with the reason in error().
    void stop();
    bool start();
    // Why the server is not running: the tools' own output.
    QString error() const { return error_; }
    int port() const { return port_; }
    static QString user() { return QStringLiteral("quorix"); }

    // From now on every user but the superuser signs in over 127.0.0.1 with
    // a password; false with the reason in *error.
    bool requirePasswords(QString *error = nullptr);

    // Runs SQL (UTF-8, any number of statements) in `database` with psql;
    // false with the reason in *error when a statement fails.
    bool runSql(const QString &database, const QString &sql, QString *error = nullptr) const;

private:
    // Runs one of the server's tools, as "postgres" when we are root.
    bool runTool(const QString &tool, const QStringList &arguments, bool asServerUser, QString *output,
                 const QByteArray &input = QByteArray()) const;

    QTemporaryDir dir_;
    QString bin_;
    QString data_;
    int port_ = 0;
    bool running_ = false;
    QString error_;
};

} // namespace quorix::test
