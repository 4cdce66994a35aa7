/*
 * Maps each physical key to the key value it was pressed as.
 */
#include "widgets/controls/held_keys.h"

#include <algorithm>

HeldKeys::HeldKeys(bool useScanCodes)
    : m_useScanCodes(useScanCodes)
{
}

quint64 HeldKeys::physicalKey(int key, quint32 scanCode) const
{
    // Bit 32 keeps scan codes apart from plain key values: scan code 38 becomes 0x100000026, key
    // 38 stays 0x26.
    if (m_useScanCodes && scanCode != 0)
        return (quint64(1) << 32) | scanCode;
    return quint64(quint32(key));
}

void HeldKeys::press(int key, quint32 scanCode)
{
    m_held.insert(physicalKey(key, scanCode), key);
}

void HeldKeys::release(int key, quint32 scanCode)
{
    m_held.remove(physicalKey(key, scanCode));
}

bool HeldKeys::isHeld(int key) const
{
    return std::find(m_held.cbegin(), m_held.cend(), key) != m_held.cend();
}
