// The spreadsheet guard: which cells are marked as text, and what a cell may
// hold when it reaches a CSV or the clipboard; and the CSV and the clipboard's
// HTML table as a real spreadsheet (LibreOffice Calc) imports them.

#include "app/record/QueryOutcome.h"
#include "app/record/RecordCopy.h"
#include "app/record/RecordExport.h"
#include "app/record/SpreadsheetCell.h"
#include "tests/support/SpreadsheetImport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <string>
#include <vector>

namespace {

// The hostile cells of the probe, each with the text a spreadsheet must show
// for it (null: only that it is text, not a formula).
struct HostileCell {
    const char* Tag;
    std::string Text;
    const char* Shown;
};

const std::vector<HostileCell>& HostileCells() {
    static const std::vector<HostileCell> cells = {
        {"=", "=1+1", "'=1+1"},
        {"+", "+1+2", "'+1+2"},
        {"-", "-12.50", "'-12.50"},
        {"@", "@SUM(1;2)", "'@SUM(1;2)"},
        {"tab", "\t=1+1", nullptr},
        {"CR", "\r=1+1", nullptr},
        {"NUL", std::string("\0=1+1", 5), "'\xef\xbf\xbd=1+1"},
        {"ESC", "\x1b=1+1", "'\xef\xbf\xbd=1+1"},
        {"blanks", "   =1+1", "'   =1+1"},
        {"U+202E", "\xe2\x80\xae=1+1", "'\\u202e=1+1"},
        {"no-break space", "\xc2\xa0-5", "'\xc2\xa0-5"},
        {"HYPERLINK", "=HYPERLINK(\"http://example.invalid\";\"x\")",
         "'=HYPERLINK(\"http://example.invalid\";\"x\")"},
        {"WEBSERVICE", "=WEBSERVICE(\"http://example.invalid\")",
         "'=WEBSERVICE(\"http://example.invalid\")"},
        {"DDE", "=DDE(\"soffice\";\"x\";\"y\")", "'=DDE(\"soffice\";\"x\";\"y\")"},
        {"cmd", "=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
        {"quotes and line breaks", "=\"a\",\r\n\"b\"", "'=\"a\",\n\"b\""},
        {"plain", "Brake pads", "Brake pads"},
    };
    return cells;
}

} // namespace

class TestSpreadsheetCell : public QObject {
    Q_OBJECT

private slots:
    void guard_data() {
        QTest::addColumn<QByteArray>("cell");
        QTest::addColumn<QByteArray>("written");
        // Each start a spreadsheet takes for a formula.
        QTest::newRow("=") << QByteArray("=HYPERLINK(\"x\")") << QByteArray("'=HYPERLINK(\"x\")");
        QTest::newRow("+") << QByteArray("+1+2") << QByteArray("'+1+2");
        QTest::newRow("-") << QByteArray("-12.50") << QByteArray("'-12.50");
        QTest::newRow("@") << QByteArray("@SUM(A1)") << QByteArray("'@SUM(A1)");
        QTest::newRow("tab") << QByteArray("\tx") << QByteArray("'\tx");
        QTest::newRow("CR") << QByteArray("\rx") << QByteArray("'\rx");
        QTest::newRow("full-width =") << QByteArray("\xef\xbc\x9d"
                                                    "1")
                                      << QByteArray("'\xef\xbc\x9d"
                                                    "1");
        QTest::newRow("minus sign") << QByteArray("\xe2\x88\x92"
                                                  "12.50")
                                    << QByteArray("'\xe2\x88\x92"
                                                  "12.50");
        // What comes before the start is looked through, and a control
        // character there does not reach the output raw.
        QTest::newRow("leading NUL") << QByteArray("\0=1+1", 5) << QByteArray("'\xef\xbf\xbd=1+1");
        QTest::newRow("leading ESC") << QByteArray("\x1b-1") << QByteArray("'\xef\xbf\xbd-1");
        QTest::newRow("ESC then =") << QByteArray("\x1b=cmd|' /C calc'!A0")
                                    << QByteArray("'\xef\xbf\xbd=cmd|' /C calc'!A0");
        QTest::newRow("blanks") << QByteArray("   =1") << QByteArray("'   =1");
        QTest::newRow("no-break space") << QByteArray("\xc2\xa0-5") << QByteArray("'\xc2\xa0-5");
        QTest::newRow("LF") << QByteArray("\n@x") << QByteArray("'\n@x");
        QTest::newRow("U+202E") << QByteArray("\xe2\x80\xae=1") << QByteArray("'\\u202e=1");
        QTest::newRow("zero-width space")
            << QByteArray("\xe2\x80\x8b+1") << QByteArray("'\\u200b+1");
        QTest::newRow("DEL and C1")
            << QByteArray("\x7f\xc2\x85-1") << QByteArray("'\xef\xbf\xbd\xef\xbf\xbd-1");
        QTest::newRow("quotes and line breaks")
            << QByteArray("=\"a\"\r\n\"b\"") << QByteArray("'=\"a\"\r\n\"b\"");
        // Not formulas: left as they are, but for what may not reach the
        // output raw.
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
        QTest::newRow("inner =") << QByteArray("a=b") << QByteArray("a=b");
        QTest::newRow("escape sequence, then text")
            << QByteArray("\x1b[31m=1") << QByteArray("\xef\xbf\xbd[31m=1");
        QTest::newRow("apostrophe first") << QByteArray("'x") << QByteArray("'x");
        QTest::newRow("blanks only") << QByteArray("  ") << QByteArray("  ");
        QTest::newRow("NUL only") << QByteArray("\0", 1) << QByteArray("\xef\xbf\xbd");
        QTest::newRow("inner controls") << QByteArray("a\x01\x1b"
                                                      "b\tc\r\nd")
                                        << QByteArray("a\xef\xbf\xbd\xef\xbf\xbd"
                                                      "b\tc\r\nd");
        QTest::newRow("inner U+202E") << QByteArray("abc\xe2\x80\xae"
                                                    "fed")
                                      << QByteArray("abc\\u202e"
                                                    "fed");
        QTest::newRow("noncharacter beyond the first plane")
            << QByteArray("x\xf4\x8f\xbf\xbf") << QByteArray("x\\U0010ffff");
        QTest::newRow("invalid UTF-8") << QByteArray("a\xff"
                                                     "b")
                                       << QByteArray("a\xef\xbf\xbd"
                                                     "b");
        QTest::newRow("invalid UTF-8 before =")
            << QByteArray("\xff=1") << QByteArray("\xef\xbf\xbd=1");
        QTest::newRow("non-ASCII") << QByteArray("\xc3\x96lwechsel \xf0\x9f\x94\xa7")
                                   << QByteArray("\xc3\x96lwechsel \xf0\x9f\x94\xa7");
        QTest::newRow("backslash stays") << QByteArray("C:\\u202e") << QByteArray("C:\\u202e");
    }
    void guard() {
        QFETCH(QByteArray, cell);
        QFETCH(QByteArray, written);
        const std::string_view text(cell.constData(), std::size_t(cell.size()));
        const std::string out = SpreadsheetCell(text);
        QCOMPARE(QByteArray::fromStdString(out), written);
        QCOMPARE(StartsLikeFormula(text), written.startsWith('\'') && !cell.startsWith('\''));
    }

    // The probe's cells, in the CSV a user opens and in the HTML table a
    // spreadsheet takes from the clipboard on paste, imported by LibreOffice
    // Calc as a user gets them (formulas evaluated, numbers recognised): not
    // one cell is a formula, and "-12.50" stays the text it was. One run of
    // soffice converts both files.
    void spreadsheetTakesNoFormula() {
        if (SofficeProgram().isEmpty())
            QSKIP("soffice (LibreOffice Calc) is not installed: scripts/install-deps installs it");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        QueryOutcome record;
        record.RepairNumber = "-301274";
        record.DateOpened = "=NOW()";
        record.DateClosed = "06-13-2005";
        record.Mileage = "-12.50";
        TGridRows gridRows;
        record.Rows.Clear();
        for (const HostileCell& cell : HostileCells()) {
            record.Rows.AppendRow({"412", "+2207", "@01LOFZ", cell.Text, "-12.50", "19.50"});
            gridRows.push_back({"412", "+2207", "@01LOFZ", cell.Text, "-12.50", "19.50"});
        }
        record.Comments = {"=1+1"};
        const auto write = [&](const QString& Name, const std::string& Bytes) {
            QFile file(dir.filePath(Name));
            return file.open(QIODevice::WriteOnly) &&
                   file.write(Bytes.data(), qint64(Bytes.size())) == qint64(Bytes.size());
        };
        QVERIFY(write("record.csv", QueryOutcomeCsv(record)));
        // Calc, not Writer, opens HTML content in a file named .xls, with the
        // same HTML import that takes a pasted table.
        QVERIFY(write("clipboard.xls", GridRowsHtml(gridRows)));

        QString why;
        QVERIFY2(ConvertToFlatSheets(dir.path(), {"record.csv", "clipboard.xls"}, why),
                 qPrintable(why));

        Sheet csv, html;
        QVERIFY2(ReadFlatSheet(dir.filePath("out/record.fods"), csv, why), qPrintable(why));
        QVERIFY2(ReadFlatSheet(dir.filePath("out/clipboard.fods"), html, why), qPrintable(why));

        const std::size_t n = HostileCells().size();
        QVERIFY(csv.size() >= n + 2);
        QVERIFY(html.size() >= n);
        for (const Sheet* sheet : {&csv, &html})
            for (std::size_t r = 0; r < sheet->size(); ++r)
                for (std::size_t c = 0; c < (*sheet)[r].size(); ++c)
                    QVERIFY2((*sheet)[r][c].Formula.isEmpty(),
                             qPrintable(QString("%1 row %2 column %3: %4 (%5)")
                                            .arg(sheet == &csv ? "CSV" : "HTML")
                                            .arg(r)
                                            .arg(c)
                                            .arg((*sheet)[r][c].Formula, (*sheet)[r][c].Text)));
        for (std::size_t i = 0; i < n; ++i) {
            const HostileCell& hostile = HostileCells()[i];
            const auto& csvRow = csv[i + 1];
            const auto& htmlRow = html[i];
            QVERIFY2(csvRow.size() >= 11 && htmlRow.size() >= 6, hostile.Tag);
            // The four values, the guarded grid cells and the hostile one.
            for (const SheetCell* cell :
                 {&csvRow[0], &csvRow[1], &csvRow[3], &csvRow[5], &csvRow[6], &csvRow[7],
                  &csvRow[8], &htmlRow[1], &htmlRow[2], &htmlRow[3], &htmlRow[4]})
                QVERIFY2(cell->Type == "string",
                         qPrintable(QString(hostile.Tag) + ": " + cell->Type + " " + cell->Text));
            QCOMPARE(csvRow[0].Text, QString("'-301274"));
            QCOMPARE(csvRow[3].Text, QString("'-12.50"));
            QCOMPARE(csvRow[8].Text, QString("'-12.50"));
            QCOMPARE(htmlRow[4].Text, QString("'-12.50"));
            // Calc reads a CSV given without import options in an 8-bit
            // charset here: its bytes are taken back as the UTF-8 they are.
            if (hostile.Shown)
                QCOMPARE(QString::fromUtf8(csvRow[7].Text.toLatin1()),
                         QString::fromUtf8(hostile.Shown));
            if (std::string_view(hostile.Tag) == "plain")
                QCOMPARE(htmlRow[3].Text, QString("Brake pads"));
            else
                QVERIFY2(htmlRow[3].Text.startsWith('\''), qPrintable(htmlRow[3].Text));
        }
        QCOMPARE(csv[n + 1][10].Text, QString("'=1+1"));
    }
};

QTEST_GUILESS_MAIN(TestSpreadsheetCell)
#include "tst_SpreadsheetCell.moc"
