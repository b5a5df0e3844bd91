// vCard parse time for inputs made of quoted-printable soft line breaks, the
// shape an address book export can be crafted into:
//   a value of many continuation lines,
//   a head without ':' (the whole line is head) continued the same way,
//   a head whose ':' sits inside an open quote.
//
//   bench_vcard [runs]

#include "Measure.h"
#include "callerinfo/VCard.h"

#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace quorix;

namespace {

QByteArray card(const QByteArray &firstLine, qsizetype size)
{
    QByteArray body = firstLine;
    const QByteArray piece("x=\r\n");
    body.reserve(size + 64);
    while (body.size() < size)
        body += piece;
    return "BEGIN:VCARD\r\nVERSION:2.1\r\n" + body + "x\r\nFN:After\r\nEND:VCARD\r\n";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    struct Shape {
        const char *name;
        QByteArray firstLine;
    };
    const Shape shapes[] = {
        {"value", "NOTE;ENCODING=QUOTED-PRINTABLE:=\r\n"},
        {"head without colon", "X-JUNK;QUOTED-PRINTABLE=\r\n"},
        {"colon in an open quote", "X-JUNK;QUOTED-PRINTABLE;X=\":=\r\n"},
    };
    for (const qsizetype size : {qsizetype(200) * 1024, qsizetype(1024) * 1024}) {
        for (const Shape &shape : shapes) {
            const QByteArray data = card(shape.firstLine, size);
            std::size_t cards = 0;
            const bench::Figures f = bench::measure(runs, [&](int) { cards = vcard::parse(data).size(); });
            char what[96];
            std::snprintf(what, sizeof what, "parse %4lld KB, %s", static_cast<long long>(size / 1024), shape.name);
            bench::print(what, f);
            if (cards != 1)
                std::printf("  unexpected: %zu cards\n", cards);
        }
    }
    return 0;
}
