// Placeholder until the configuration reader lands.
#include "config/config_file.h"

#include "run/run_context.h"

namespace zantrix {
void LocateConfigFile(RunContext&, std::string_view) {}
void ReadConfiguration(RunContext&, std::string_view) {}
std::string BuildSectionMarker(std::string_view) { return {}; }
EntryLine ParseEntryLine(std::string_view) { return {}; }
void TrimChar(std::string&, char) {}
void TrimChar(WorkLine&, char) {}
}  // namespace zantrix
