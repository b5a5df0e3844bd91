#pragma once

#include "calllog/CallerMarks.h"

#include <QList>
#include <QWidget>

#include <utility>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace quorix {

// The marked numbers: seen, marked anew, unmarked, added by hand, imported
// from and exported to CSV; and whether a modem hangs up on 屏蔽 callers at
// once. Every change goes straight to the marks file and sysset.ini. One
// instance for the whole run.
class TMarksForm : public QWidget {
    Q_OBJECT
public:
    // `marks` empty: the program folder's Marks.csv.
    explicit TMarksForm(CallerMarks marks = CallerMarks(), QWidget *parent = nullptr);

    // Creates the process-wide instance if needed, shows it afresh and brings it to the front.
    static TMarksForm *showMarks();

    // Reads the marks file and the hang-up setting into the window.
    void reload();
    // The marks on show, in file order.
    QList<std::pair<QString, CallerMark>> shownMarks() const;

    // Marks the number typed, with the mark chosen (the user is told what is wrong).
    bool onAdd();
    // Gives the row's number another mark; None takes it away.
    bool setMarkAt(int row, CallerMark mark);
    // Takes the mark of the selected number away; none selected, the user is told.
    bool onRemove();
    // Imports the CSV file and says how many marks came in and how many lines
    // were skipped.
    bool importFrom(const QString &path);
    // Writes the marks to the CSV file.
    bool exportTo(const QString &path);
    // Ask for a file first.
    void onImport();
    void onExport();

    static QString importedText(const MarksImport &result);

private:
    bool setMarkOf(const QString &number, CallerMark mark);
    // Shows the marks file's error; false.
    bool fail(const QString &error);

    CallerMarks marks_;
    QTableWidget *markList;
    QLineEdit *numberEdit;
    QComboBox *markBox;
    QPushButton *addButton;
    QPushButton *removeButton;
    QPushButton *importButton;
    QPushButton *exportButton;
    QPushButton *closeButton;
    QCheckBox *hangUpBox;
    QLabel *countLabel;
};

} // namespace quorix
