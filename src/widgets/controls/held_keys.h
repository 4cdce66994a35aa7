#pragma once

#include <QHash>

// The keys held down, for "is this key held" questions. A key is tracked by
// its physical key (the native scan code), with the key it was pressed as:
// it may be released under another name (Shift let go before "+" turns the
// release into one of "="). Where the platform gives no usable scan code
// (none, or macOS, where every key reports the same), the key itself is used.
class HeldKeys {
public:
    explicit HeldKeys(bool useScanCodes);

    void press(int key, quint32 scanCode);
    void release(int key, quint32 scanCode);
    void clear() { m_held.clear(); }
    bool isHeld(int key) const;

private:
    quint64 physicalKey(int key, quint32 scanCode) const;

    bool m_useScanCodes;
    QHash<quint64, int> m_held;
};
