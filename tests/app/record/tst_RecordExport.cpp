// The record as CSV: every field read back by an RFC 4180 reader as it was,
// but for what the spreadsheet guard changes (the apostrophe before a text a
// spreadsheet would take for a formula, no raw control characters).

#include "app/exchange/QueryDocuments.h"
#include "app/record/QueryOutcome.h"
#include "app/record/RecordExport.h"
#include "tests/support/HostProcess.h"
#include "tests/support/ProgramRun.h"

#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <string>
#include <vector>

namespace {

// Two loopback addresses keep the cases apart: queryModeCsv starts a HostProcess on the first and
// nothing on the second, so a query sent there fails.
const char* const RealHostAddress = "127.6.22.3";
const char* const NobodyAddress = "127.6.22.4";

using Records = std::vector<std::vector<std::string>>;

// A strict RFC 4180 reader: records end with CR LF; a field in quotes may
// hold commas, CR, LF and doubled quotes; anything else is refused.
bool ReadCsv(const std::string& Text, Records& Out, std::string& Why) {
    // Out is emptied first, so a caller can reuse one Records for several texts. After a refusal
    // it still holds the records read before the fault, and Why is set only then. An empty text
    // passes with no records.
    Out.clear();
    std::size_t i = 0;
    std::vector<std::string> record;
    std::string field;
    while (i < Text.size()) {
        // Each pass of the outer loop reads one whole field and the separator after it, so field
        // is empty here and a quote counts as opening only at the start of a field.
        if (Text[i] == '"') {
            ++i;
            for (;;) {
                if (i >= Text.size()) {
                    Why = "unterminated quotes";
                    return false;
                }
                if (Text[i] == '"') {
                    // Inside quotes a doubled quote stands for one and a single quote closes the
                    // field: "a""b" is read as a"b. The bounds check lets a quote that is the last
                    // byte of the text count as the closing one.
                    if (i + 1 < Text.size() && Text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += Text[i++];
            }
        } else {
            // An empty field takes no characters here; the separator handling below still moves i
            // on, so the outer loop cannot stall.
            while (i < Text.size() && Text[i] != ',' && Text[i] != '\r' && Text[i] != '\n') {
                if (Text[i] == '"') {
                    Why = "quote inside an unquoted field at " + std::to_string(i);
                    return false;
                }
                field += Text[i++];
            }
        }
        // This also judges what follows a closing quote: in "a"b the b is neither a comma nor CR
        // LF, so the text is refused.
        if (i < Text.size() && Text[i] == ',') {
            record.push_back(std::move(field));
            // A moved-from string is valid but its content is unspecified, so it is cleared before
            // the next field is appended to it.
            field.clear();
            ++i;
        } else if (Text.compare(i, 2, "\r\n") == 0) {
            // The last field of a record is stored even when empty, so "a,\r\n" yields two fields.
            // The column counts in the tests depend on that.
            record.push_back(std::move(field));
            field.clear();
            Out.push_back(std::move(record));
            record.clear();
            i += 2;
        } else {
            Why = "bare line break or stray character at " + std::to_string(i);
            return false;
        }
    }
    // A text that stops right after a comma, such as "a,", leaves the loop with a field in record
    // and ends up here. One that stops within an unquoted field was refused above, since no CR LF
    // follows it.
    if (!record.empty() || !field.empty()) {
        Why = "last record not ended by CR LF";
        return false;
    }
    return true;
}

// The shared starting record. It holds one filled grid row, one blank row that the export must
// drop, a value and a description with commas that force quoting, and a second comment that the
// spreadsheet guard must change.
QueryOutcome SampleRecord() {
    QueryOutcome record;
    record.RepairNumber = "301274";
    record.DateOpened = "06-10-2005";
    record.DateClosed = "06-13-2005";
    record.Mileage = "52,811";
    record.Rows = {{"412", "2207", "01LOFZ", "Lube, oil & filter change", "24.95", "19.50"},
                   {"", "", "", "", "", ""}};
    record.Comments = {"first", "=SUM(A1)"};
    return record;
}

} // namespace

// Most cases call QueryOutcomeCsv directly and read the result back with ReadCsv, so quoting is
// checked by a separate parser. The rest run the built program and check its exit code, stdout and
// stderr. FHome is the home directory shared by all those runs.
class TestRecordExport : public QObject {
    Q_OBJECT

    QTemporaryDir FHome;

    ProgramRun Program(const QStringList& Args) {
        return RunProgram(QStringLiteral(RH_BIN_DIR "/repair-history"), Args,
                          IsolatedEnvironment(FHome.path()));
    }

private slots:
    // QtTest runs this before the other slots and skips them if it fails, so Program can rely on
    // the home directory being there.
    void initTestCase() {
        QVERIFY(FHome.isValid());
        QVERIFY(MakeIsolatedHome(FHome.path()));
    }

    // Each row gives a cell and what ReadCsv must return for it. readBack is the text after
    // unquoting, so it shows the guard's changes but not the CSV quoting.
    void awkwardCells_data() {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("readBack");
        QTest::newRow("plain") << "Brake pads"
                               << "Brake pads";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("comma") << "Lube, oil & filter"
                               << "Lube, oil & filter";
        QTest::newRow("quote") << "15\" wheel \"alloy\""
                               << "15\" wheel \"alloy\"";
        QTest::newRow("line feed") << "line one\nline two"
                                   << "line one\nline two";
        QTest::newRow("CR LF") << "line one\r\nline two"
                               << "line one\r\nline two";
        QTest::newRow("leading =") << "=HYPERLINK(\"x\")"
                                   << "'=HYPERLINK(\"x\")";
        QTest::newRow("leading +") << "+1+2"
                                   << "'+1+2";
        QTest::newRow("leading -") << "-12.50"
                                   << "'-12.50";
        QTest::newRow("leading @") << "@SUM(A1)"
                                   << "'@SUM(A1)";
        QTest::newRow("leading tab") << "\t=1"
                                     << "'\t=1";
        QTest::newRow("leading CR") << "\r=1"
                                    << "'\r=1";
        // Only the start of a text matters to the guard; an equals sign further in is harmless to
        // it.
        QTest::newRow("inner = stays") << "a=b"
                                       << "a=b";
        QTest::newRow("apostrophe first stays") << "'quoted"
                                                << "'quoted";
        QTest::newRow("non-ASCII") << "Ölwechsel – Ελληνικά 漢字 🔧"
                                   << "Ölwechsel – Ελληνικά 漢字 🔧";
        QTest::newRow("formula with comma and quote") << "=A1,\"b\""
                                                      << "'=A1,\"b\"";
        // A control or hidden character before the start does not hide it;
        // controls never reach the CSV raw.
        QTest::newRow("leading NUL")
            << QString::fromUtf8("\0=1+1", 5) << QString::fromUtf8("'\xef\xbf\xbd=1+1");
        // The control character comes back as U+FFFD, three bytes in UTF-8, and the apostrophe is
        // still added because of the equals sign behind it.
        QTest::newRow("leading ESC")
            << "\x1b=cmd|' /C calc'!A0" << QString::fromUtf8("'\xef\xbf\xbd=cmd|' /C calc'!A0");
        // The blanks are kept, and the apostrophe goes in front of them rather than next to the
        // minus sign.
        QTest::newRow("leading blanks") << "  -12.50"
                                        << "'  -12.50";
        // Unlike the control characters, this one is not replaced by U+FFFD but written out as
        // visible text: a backslash followed by u202e.
        QTest::newRow("leading U+202E") << QString::fromUtf8("\xe2\x80\xae=1") << "'\\u202e=1";
        // The literals are split because a hex escape takes in every hex digit that follows:
        // "\x01b" in one piece would be the single character 0x1b.
        QTest::newRow("inner controls") << "a\x01"
                                           "b\x7f"
                                           "c"
                                        << QString::fromUtf8("a\xef\xbf\xbd"
                                                             "b\xef\xbf\xbd"
                                                             "c");
        QTest::newRow("formula with quotes and line breaks") << "=\"a\"\r\n\"b\""
                                                             << "'=\"a\"\r\n\"b\"";
    }
    // Each awkward cell in the Description column, in a comment and as a
    // value: read back at its place, with the row's other cells intact.
    void awkwardCells() {
        QFETCH(QString, cell);
        QFETCH(QString, readBack);
        const std::string text = cell.toStdString();
        QueryOutcome record = SampleRecord();
        // The text goes to three places that are exported differently: Mileage is repeated on
        // every record row, Description belongs to the grid row, and the comment has a row of its
        // own.
        record.Mileage = text;
        record.Rows.SetCell(0, 3, text);
        record.Comments = {text};

        const std::string csv = QueryOutcomeCsv(record);
        Records rows;
        std::string why;
        QVERIFY2(ReadCsv(csv, rows, why), why.c_str());
        // The count holds for the empty cell too: the grid row stays because its other cells are
        // filled, and an empty comment still gets its row.
        QCOMPARE(rows.size(), std::size_t(3)); // header, one grid row, one comment
        // Four record values, six grid cells and the comment make 11. A comma or quote written
        // without proper quoting would change the count or be refused by ReadCsv.
        for (const auto& row : rows)
            QCOMPARE(row.size(), std::size_t(11));
        const std::string expected = readBack.toStdString();
        QCOMPARE(rows[1][3], expected);
        QCOMPARE(rows[1][7], expected);
        QCOMPARE(rows[1][8], std::string("24.95"));
        // Grid rows leave the Comment column empty, and comment rows leave the grid columns empty.
        QCOMPARE(rows[1][10], std::string());
        QCOMPARE(rows[2][3], expected);
        QCOMPARE(rows[2][10], expected);
        QCOMPARE(rows[2][7], std::string());
    }

    void headerAndShape() {
        const std::string csv = QueryOutcomeCsv(SampleRecord());
        QVERIFY(csv.rfind("Repair Order Number,Date Opened,Date Closed,Mileage,"
                          "Service Advisor Number,Technician Number,Op Code,Description,"
                          "Parts Sale Amount,Labor Sale Amount,Comment\r\n",
                          0) == 0);
        Records rows;
        std::string why;
        QVERIFY2(ReadCsv(csv, rows, why), why.c_str());
        // The grid's empty bottom row is left out; each comment line is a row.
        QCOMPARE(rows.size(), std::size_t(4));
        QCOMPARE(rows[1], (std::vector<std::string>{
                              "301274", "06-10-2005", "06-13-2005", "52,811", "412", "2207",
                              "01LOFZ", "Lube, oil & filter change", "24.95", "19.50", ""}));
        QCOMPARE(rows[2][10], std::string("first"));
        QCOMPARE(rows[3][10], std::string("'=SUM(A1)"));
        // A comment row repeats the record's own values, so it can be matched to its repair order
        // by itself.
        QCOMPARE(rows[3][0], std::string("301274"));
    }

    // The issue's reply shape (many rows, a long number and mileage repeated
    // on every row) is handed on row by row as it is made, never built whole.
    void writtenAsMade() {
        QueryOutcome record = SampleRecord();
        const std::string longValue(32767, '7');
        record.RepairNumber = longValue;
        record.Mileage = longValue;
        record.Rows.Clear();
        constexpr std::size_t rows = 3000;
        for (std::size_t i = 0; i < rows; ++i)
            record.Rows.AppendRow({"412", "2207", "01LOFZ", "Lube", "-12.50", "19.50"});
        record.Comments = {"=1"};
        // The most one row can add: the long value twice, 65,534 bytes, plus 61 bytes for the
        // other cells, commas, apostrophe and CR LF, which fits in the 64 allowed.
        const std::size_t rowBytes = 2 * longValue.size() + 64;

        std::size_t largest = 0;
        std::size_t spills = 0;
        std::size_t total = 0;
        std::string head;
        std::string last;
        // The spill keeps only sizes, the start and the last 100 bytes, then empties the buffer it
        // was handed. The min keeps the subtraction from wrapping round on a shorter text.
        const OutputSpill spill = [&](std::string& Text) {
            last = Text.substr(Text.size() - std::min<std::size_t>(Text.size(), 100));
            largest = std::max(largest, Text.size());
            total += Text.size();
            ++spills;
            if (head.empty())
                head = Text.substr(0, 1000 + 2 * longValue.size());
            Text.clear();
        };
        const std::string rest = QueryOutcomeCsv(record, spill);
        // What is left after the last spill is returned rather than spilled, so it has to be added
        // to reach the full size.
        total += rest.size();
        QVERIFY(spills > 100);
        // A chunk may pass the limit by the row that crossed it, but by no more than that.
        QVERIFY2(largest <= OutputSpillBytes + rowBytes, std::to_string(largest).c_str());
        QVERIFY(rest.size() <= OutputSpillBytes + rowBytes);
        // The same bytes as without a spill.
        QCOMPARE(total, QueryOutcomeCsv(record).size());
        // The header's 158 bytes and the first row's 65,595 fit within head's cut of 66,534. The
        // CR LF in front ties the match to the start of a row.
        QVERIFY(head.find("\r\n" + longValue + ",06-10-2005,06-13-2005," + longValue +
                          ",412,2207,01LOFZ,Lube,'-12.50,19.50,\r\n") != std::string::npos);
        // If the last row itself caused a spill, rest is empty and the end of the output is in
        // last.
        const std::string end = rest.empty() ? last : rest;
        QVERIFY(end.size() > 6 && end.compare(end.size() - 6, 6, ",'=1\r\n") == 0);
    }

    void noRecordIsTheHeaderAlone() {
        QueryOutcome none;
        // One blank grid row and no comments: the record values alone must not produce a row.
        none.Rows = {{"", "", "", "", "", ""}};
        Records rows;
        std::string why;
        QVERIFY2(ReadCsv(QueryOutcomeCsv(none), rows, why), why.c_str());
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows[0][7], std::string("Description"));
    }

    // Query mode's --format csv against the stand-in host: the record, and on
    // a message box the header alone with the box on stderr.
    void queryModeCsv() {
        HostProcess host;
        QVERIFY2(host.Start(RealHostAddress), host.Log.constData());
        const ProgramRun run =
            Program({"--host", RealHostAddress, "--query", "XF301274*9929", "--format", "csv"});
        QVERIFY2(run.ExitCode == 0, run.Err.constData());
        Records rows;
        std::string why;
        QVERIFY2(ReadCsv(run.Out.toStdString(), rows, why), why.c_str());
        QCOMPARE(rows.size(), std::size_t(1 + 3 + 2)); // header, three lines, two comments
        QCOMPARE(rows[1], (std::vector<std::string>{
                              "301274", "06-10-2005", "06-13-2005", "52811", "412", "2207",
                              "01LOFZ", "Lube, oil & filter change", "24.95", "19.50", ""}));
        // Index 4 is the first comment, after the header and the three grid lines.
        QVERIFY(rows[4][10].rfind("Customer reports", 0) == 0);

        const ProgramRun refused =
            Program({"--host", NobodyAddress, "--query", "X", "--format=csv"});
        // A failed query has its own exit code, and stdout still holds a readable CSV with the
        // header, so a consumer need not handle an empty file.
        QCOMPARE(refused.ExitCode, 4);
        QVERIFY2(ReadCsv(refused.Out.toStdString(), rows, why), why.c_str());
        QCOMPARE(rows.size(), std::size_t(1));
        QVERIFY2(WithoutWarnings(refused.Err).startsWith("repair-history: HTTP POST Error!: "),
                 refused.Err.constData());

        // --json is --format json.
        const ProgramRun json =
            Program({"--host", RealHostAddress, "--query", "XF301274*9929", "--format", "json"});
        const ProgramRun legacy =
            Program({"--host", RealHostAddress, "--query", "XF301274*9929", "--json"});
        QCOMPARE(json.ExitCode, 0);
        QVERIFY(json.Out.startsWith("{\"RepairNumber\": \"301274\""));
        // Timing can differ between two runs, so only the part before it is compared.
        QCOMPARE(json.Out.left(json.Out.indexOf("\"Timing\"")),
                 legacy.Out.left(legacy.Out.indexOf("\"Timing\"")));
        const ProgramRun text =
            Program({"--host", RealHostAddress, "--query", "XF301274*9929", "--format", "text"});
        QVERIFY(text.Out.startsWith("Repair Order Number: 301274\n"));
    }

    void badUsage_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unknown form") << QStringList{"--query", "X", "--format", "xml"};
        QTest::newRow("form missing") << QStringList{"--query", "X", "--format"};
        QTest::newRow("--json against --format csv")
            << QStringList{"--query", "X", "--json", "--format", "csv"};
        QTest::newRow("--format without --query") << QStringList{"--format", "csv"};
        QTest::newRow("--pdf without --query") << QStringList{"--pdf", "x.pdf"};
    }
    void badUsage() {
        QFETCH(QStringList, args);
        const ProgramRun run = Program(args);
        // A usage error exits with 2, not the 4 of a failed query, and stdout stays empty, without
        // even a CSV header.
        QCOMPARE(run.ExitCode, 2);
        QVERIFY(run.Out.isEmpty());
        QVERIFY2(run.Err.startsWith("repair-history: "), run.Err.constData());
    }

    void helpTellsTheForms() {
        const ProgramRun run = Program({"--help"});
        QCOMPARE(run.ExitCode, 0);
        QVERIFY(run.Out.contains("--format FORM"));
        QVERIFY(run.Out.contains("--pdf FILE"));
        QVERIFY(run.Out.contains("leading apostrophe"));
    }
};

// The guiless main sets up a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestRecordExport)
#include "tst_RecordExport.moc"
