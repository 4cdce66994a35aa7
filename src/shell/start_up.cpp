#include "shell/start_up.h"

void StartUp::finish(Result result)
{
    if (m_finished)
        return;
    m_finished = true;
    m_result = std::move(result);
    emit finishedChanged();
}

QVariant StartUp::clientAddressValue() const
{
    // A null (not an undefined) value: a page given it counts it as given.
    return m_result.clientAddress ? QVariant(*m_result.clientAddress) : QVariant::fromValue(nullptr);
}
