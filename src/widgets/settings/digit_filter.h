#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// What a digit field keeps of an edit: the digits only, at most
// `maximumDigits` of them. Other characters are dropped first, so a pasted
// "12ab34" gives "1234"; digits beyond the maximum are refused where they
// were inserted, so the digits already there stay, and the cursor stays
// where the refused characters would have gone.
class DigitFilter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int maximumDigits READ maximumDigits WRITE setMaximumDigits NOTIFY maximumDigitsChanged)
public:
    struct Result {
        QString text;
        int cursor = 0;
    };

    using QObject::QObject;

    int maximumDigits() const { return m_maximumDigits; }
    void setMaximumDigits(int maximum);

    // `edited` is the field's text after the edit, `cursor` the cursor's
    // position in it (just after what was typed or pasted).
    Result filter(const QString &edited, int cursor) const;
    // The same for QML: a map with "text" and "cursor".
    Q_INVOKABLE QVariantMap apply(const QString &edited, int cursor) const;

signals:
    void maximumDigitsChanged();

private:
    int m_maximumDigits = 4;
};
