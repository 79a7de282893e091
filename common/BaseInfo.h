#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

// The code item behind a code field or a list entry: the entry's number, its code, and a spare text the
// owner may use (the patient list keeps the patient text there). A new item is all zero and empty.
struct TBaseInfo
{
    qint64 ID = 0;
    QString SysCode;
    QString Reserved;

    friend bool operator==(const TBaseInfo&, const TBaseInfo&) = default;
};
Q_DECLARE_METATYPE(TBaseInfo)
