#include "ui/wizards/getting_started_wizard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vonnel {

GettingStartedWizard::GettingStartedWizard(SettingsManager* settings, QWidget* parent)
    : QDialog(parent), m_settings(settings) {
    setWindowTitle(QStringLiteral("Getting Started"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Welcome"), this);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
    layout->addWidget(title);
    layout->addStretch();
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* finishButton = new QPushButton(QStringLiteral("Finish"), this);
    finishButton->setObjectName(QStringLiteral("finishButton"));
    buttons->addWidget(cancel);
    buttons->addWidget(finishButton);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(finishButton, &QPushButton::clicked, this, &GettingStartedWizard::finish);
}

void GettingStartedWizard::finish() {
    // The import step comes with the onboarding work; until then no file is named.
    emit wizard_completed(QString());
    accept();
}

} // namespace vonnel
