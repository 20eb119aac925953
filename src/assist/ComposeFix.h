#pragma once

#include <QString>
#include <QStringList>

// The texts of the compose editor's AI fix: it asks for a corrected compose file and expects
// the bare file back (passed through LLMClient::stripFences).
namespace ComposeFix {

// The password the prompts tell the model to use for placeholder secrets; the build's
// VELMORA_AI_PLACEHOLDER_PASSWORD.
QString placeholderPassword();

QString systemPrompt();
// "Fix this docker-compose file:", an empty line, the compose text, then the validator's
// errors and warnings, each block only when it has entries.
QString userPrompt(const QString& compose, const QStringList& errors, const QStringList& warnings);

} // namespace ComposeFix
