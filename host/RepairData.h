#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// One repair line of a repair order.
struct RepairLine {
    QString SAN;
    QString TechNumber;
    QString OpCode;
    QString OpDescription;
    QString PartsAmount;
    QString LaborAmount;
};

struct RepairOrder {
    QString Id;
    QString RONumber;
    QString DateOpened;
    QString DateClosed; // empty while the order is open
    QString Mileage;
    QList<RepairLine> Lines;
    QStringList Comments;
};

// The repair orders the host serves, grouped the way the API groups them.
class RepairData {
public:
    // A data file larger than this is refused unread.
    static constexpr qint64 MaxDataFileBytes = qint64(64) << 20;

    // Reads the data file; on failure returns false and puts a one-line reason in error.
    bool Load(const QString& fileName, QString& error);
    bool LoadFromBytes(const QByteArray& bytes, QString& error);

    const QString& ObjectName() const { return FObjectName; }
    bool HasGroup(const QString& group) const { return FGroups.contains(group); }
    // nullptr when the group does not hold the ID.
    const RepairOrder* Find(const QString& group, const QString& id) const;

private:
    QString FObjectName;
    QHash<QString, QHash<QString, RepairOrder>> FGroups;
};
