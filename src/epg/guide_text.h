#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A downloaded guide: bytes that passed a strict UTF-8 check. The guide goes
// to the XML parser as UTF-8, so it is never widened to UTF-16 on the way.
class GuideText {
public:
    GuideText() = default;

    // nullopt when any byte sequence is not well-formed UTF-8.
    static std::optional<GuideText> fromUtf8(QByteArray bytes);
    static GuideText fromString(const QString &text);

    bool isEmpty() const { return m_utf8.isEmpty(); }
    // Length in UTF-16 code units, as the decoded text would count it.
    qsizetype length() const { return m_length; }
    const QByteArray &utf8() const { return m_utf8; }

private:
    GuideText(QByteArray utf8, qsizetype length) : m_utf8(std::move(utf8)), m_length(length) {}

    QByteArray m_utf8;
    qsizetype m_length = 0;
};
