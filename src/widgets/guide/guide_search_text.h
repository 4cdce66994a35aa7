#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What the programme guide's keys do to its search text. Every printable
// key types (a space only after something else), up to maxLength
// characters; Backspace erases the last character; Escape clears the text,
// and with nothing typed closes the guide. G with nothing typed closes the
// guide too, unless the search was made active (Ctrl+F), in which G is a
// letter like the others until Escape. Other keys are not the search's.
class GuideSearchText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)

public:
    enum Outcome { NotMine, Handled, Close };
    Q_ENUM(Outcome)

    // More than any channel name needs; what a key held down types stays short.
    static constexpr int maxLength = 64;

    using QObject::QObject;

    QString text() const { return m_text; }
    bool isActive() const { return m_active; }
    void setActive(bool active);

    // A key press: `key` as Qt names it, the text it types, the modifiers held.
    Q_INVOKABLE Outcome press(int key, const QString &text, int modifiers);

signals:
    void textChanged();
    void activeChanged();

private:
    // Whether `text`, typed with `modifiers`, is a character for the search.
    bool types(const QString &text, Qt::KeyboardModifiers modifiers) const;
    void setText(const QString &text);

    QString m_text;
    bool m_active = false;
};
