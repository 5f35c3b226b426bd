#pragma once

// The hosts' C++ side of the engine's project: what the UI engine is started
// with, in the platform's path characters, and the C form of it that
// mg_engine_create takes. Header-only, so that a host needs nothing beyond
// the C API to use it.

#include <string>
#include <vector>

#include "mossgate/engine.h"

namespace mossgate::host {

struct EngineProject {
    std::basic_string<mg_path_char> assetsPath;
    std::basic_string<mg_path_char> icuDataPath;
    std::basic_string<mg_path_char> applicationLibraryPath;
    std::string entryPointName;              // empty: the library's default entry
    std::vector<std::string> entryArguments; // UTF-8
};

// The C form of a project. It points into `project`, which must outlive it.
class EngineProjectView
{
public:
    explicit EngineProjectView(const EngineProject &project)
    {
        m_arguments.reserve(project.entryArguments.size());
        for (const std::string &argument : project.entryArguments)
            m_arguments.push_back(argument.c_str());
        m_project.struct_size = sizeof(m_project);
        m_project.assets_path = project.assetsPath.c_str();
        m_project.icu_data_path = project.icuDataPath.c_str();
        m_project.application_library_path = project.applicationLibraryPath.c_str();
        m_project.entry_point_name = project.entryPointName.c_str();
        m_project.entry_argument_count = static_cast<int>(m_arguments.size());
        m_project.entry_arguments = m_arguments.empty() ? nullptr : m_arguments.data();
    }
    EngineProjectView(const EngineProjectView &) = delete;
    EngineProjectView &operator=(const EngineProjectView &) = delete;

    const mg_engine_project *get() const { return &m_project; }

private:
    std::vector<const char *> m_arguments;
    mg_engine_project m_project{};
};

} // namespace mossgate::host
