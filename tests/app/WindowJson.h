#pragma once

// What the query window shows after a cycle, read from its widgets in the
// shape of query mode's JSON, so that a test can hold one against the other.

#include "app/windows/Unit1.h"
#include "toolkit/TAdvStringGrid.h"

#include "toolkit/TTextView.h"
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <string>
#include <utility>
#include <vector>

// Boxes are the message boxes of the cycle as (caption, text), in order; the
// first is the one query mode prints. Timing is left out: it differs by run.
inline QJsonObject WindowJson(const std::vector<std::pair<std::string, std::string>>& Boxes) {
    QJsonObject o;
    o["RepairNumber"] = Form1->RepairNumber->text();
    o["DateOpened"] = Form1->DateOpened->text();
    o["DateClosed"] = Form1->DateClosed->text();
    o["Mileage"] = Form1->Mileage->text();
    QJsonArray rows;
    for (int r = Form1->DetailGrid->FixedRows(); r < Form1->DetailGrid->RowCount(); ++r) {
        QJsonArray row;
        for (int c = 0; c < Form1->DetailGrid->ColCount(); ++c)
            row.append(QString::fromStdString(Form1->DetailGrid->Cells(c, r)));
        rows.append(row);
    }
    o["Rows"] = rows;
    QJsonArray comments;
    if (Form1->Comments->LineCount() > 0)
        for (const QString& line : Form1->Comments->PlainText().split('\n'))
            comments.append(line);
    o["Comments"] = comments;
    o["TLS"] = Form1->SentOverTls();
    o["Message"] = Boxes.empty()
                       ? QJsonValue(QJsonValue::Null)
                       : QJsonValue(QJsonObject{{"Caption", QString::fromStdString(Boxes[0].first)},
                                                {"Text", QString::fromStdString(Boxes[0].second)}});
    o["Cause"] = Boxes.empty() || Form1->Cause().empty()
                     ? QJsonValue(QJsonValue::Null)
                     : QJsonValue(QString::fromStdString(Form1->Cause()));
    return o;
}
