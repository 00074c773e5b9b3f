#include "account/ui/StartupGates.h"

#include <QVBoxLayout>

namespace veskly {

StartupGate::StartupGate(const char* name, ChildBuilder childBuilder, QWidget* parent)
    : QWidget(parent)
    , m_childBuilder(std::move(childBuilder))
{
    setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void StartupGate::showChild()
{
    if (m_child || !m_childBuilder)
        return;
    m_child = m_childBuilder();
    layout()->addWidget(m_child);
}

CloudCredentialConfirmGate::CloudCredentialConfirmGate(ChildBuilder childBuilder, QWidget* parent)
    : StartupGate("CloudCredentialConfirmGate", std::move(childBuilder), parent)
{
    showChild();
}

} // namespace veskly
