#include "serve/front_controller.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "serve/file_reader.h"
#include "http/request_paths.h"

namespace
{
// The folder names of `path` with "", "." and ".." resolved; false when a
// ".." would leave the root.
bool FolderNamesOf(std::string_view path, std::vector<std::string_view>& names)
{
    std::size_t start = 0;
    while (start <= path.size())
    {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view name = path.substr(start, end - start);
        if (name == "..")
        {
            if (names.empty())
                return false;
            names.pop_back();
        }
        else if (!name.empty() && name != ".")
        {
            names.push_back(name);
        }
        start = end + 1;
    }
    return true;
}
} // namespace

std::optional<FrontController> FindFrontController(std::string_view docRoot,
                                                   std::string_view path,
                                                   std::string_view defaultDoc)
{
    std::vector<std::string_view> names;
    if (!FolderNamesOf(path, names))
        return std::nullopt;
    // The last name is what the path names, whether or not a "/" follows.
    if (!names.empty())
        names.pop_back();

    for (std::size_t depth = names.size() + 1; depth-- > 0;)
    {
        std::string urlPath = "/";
        for (std::size_t i = 0; i < depth; ++i)
        {
            urlPath += names[i];
            urlPath += '/';
        }
        urlPath += defaultDoc;
        // A default document such as "../x" must not lead out of the root.
        if (!InsideDocRoot(urlPath))
            continue;
        std::string filePath = std::string(docRoot) + urlPath;
        struct stat state;
        if (FileReader::StatRegularFile(filePath, state))
            return FrontController{std::move(urlPath), std::move(filePath)};
    }
    return std::nullopt;
}
