/*
 * Turns a key press into a change of the search text and an outcome for the caller. press() first
 * handles the keys with a meaning of their own; what these do not settle goes on to types(), which
 * judges by the text produced and the modifiers held whether it is input. The setters emit only
 * when the value really changes.
 */
#include "widgets/guide/guide_search_text.h"

#include <algorithm>

void GuideSearchText::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
}

void GuideSearchText::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    emit textChanged();
}

bool GuideSearchText::types(const QString &text, Qt::KeyboardModifiers modifiers) const
{
    // Ctrl or Alt alone make a shortcut; both together are AltGr on Windows.
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool alt = modifiers.testFlag(Qt::AltModifier);
    if (ctrl != alt || modifiers.testFlag(Qt::MetaModifier))
        return false;
    // Tested as whole code points, because half of a surrogate pair is not printable by itself.
    const QList<uint> characters = text.toUcs4();
    if (characters.isEmpty() || !std::all_of(characters.cbegin(), characters.cend(), [](uint c) { return QChar::isPrint(c); }))
        return false;
    return !(m_text.isEmpty() && text.front().isSpace());
}

GuideSearchText::Outcome GuideSearchText::press(int key, const QString &text, int modifiers)
{
    const auto held = Qt::KeyboardModifiers::fromInt(modifiers);
    // The keypad flag is ignored, but Shift or another modifier beside Ctrl rules the shortcut
    // out.
    const bool ctrlOnly = (held & ~Qt::KeypadModifier) == Qt::ControlModifier;
    switch (key) {
    case Qt::Key_Escape:
        // Active mode ends even when there is text to clear, so a second Escape finds the text
        // empty and closes the guide.
        setActive(false);
        if (m_text.isEmpty())
            return Close;
        setText({});
        return Handled;
    case Qt::Key_Backspace:
        if (!m_text.isEmpty()) {
            // A character outside the first plane is two units.
            const qsizetype last = m_text.size() >= 2 && m_text.back().isLowSurrogate()
                    && m_text.at(m_text.size() - 2).isHighSurrogate() ? 2 : 1;
            setText(m_text.chopped(last));
        }
        return Handled;
    case Qt::Key_F:
        if (ctrlOnly) {
            setActive(true);
            return Handled;
        }
        break;
    case Qt::Key_G:
        if (m_text.isEmpty() && !m_active && !held.testAnyFlags(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return Close;
        break;
    default:
        break;
    }
    if (!types(text, held))
        return NotMine;
    // Text that does not fit is dropped whole but still counts as handled: at 63 units, a
    // character of two units is not cut in half.
    if (m_text.size() + text.size() <= maxLength)
        setText(m_text + text);
    return Handled;
}
