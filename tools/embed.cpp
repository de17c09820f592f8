// Build-time tool: turns a file into a C++ source that holds its bytes, optionally compressed
// with Brotli, so that the program carries its page, scripts and icon without reading files.
// It also writes the header that declares the symbol. Users include that header instead of
// declaring the symbol themselves, and the source includes it too, so a change of the symbol's
// type here breaks the build instead of linking code that reads the bytes as something else.
//
// usage: embed [--brotli] [--fill] [--define KEY=VALUE]... [--text-out <file>]
//              <input> <output.cpp> <output.h> <namespace-qualified symbol>
//
// --fill replaces each @KEY@ in a page script by the shared name of that key (common/names.h)
// or by a --define, and fails on any placeholder left unknown, so that a misspelt name breaks
// the build instead of the page. --text-out also writes the filled text, for tests to read.

#include "common/names.h"

#include <brotli/encode.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

bool isKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The values end up inside script string literals, so they may not hold what would end one.
bool safeInScript(const std::string& value) {
    return value.find_first_of("\"'\\\n\r`<>") == std::string::npos;
}

bool fill(std::string& text, const std::map<std::string, std::string>& values) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = text.find('@', pos);
        if (at == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        std::size_t end = at + 1;
        while (end < text.size() && isKeyChar(text[end]))
            ++end;
        if (end == at + 1 || end >= text.size() || text[end] != '@') {
            out.append(text, pos, at + 1 - pos);
            pos = at + 1;
            continue;
        }
        const std::string key = text.substr(at + 1, end - at - 1);
        auto found = values.find(key);
        if (found == values.end()) {
            std::cerr << "embed: unknown placeholder @" << key << "@\n";
            return false;
        }
        out.append(text, pos, at - pos);
        out += found->second;
        pos = end + 1;
    }
    text.swap(out);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool brotli = false;
    bool filling = false;
    std::string textOut;
    std::map<std::string, std::string> values;
    for (const auto& placeholder : velmo::names::kScriptPlaceholders)
        values.emplace(placeholder.key, placeholder.value);
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--brotli") {
            brotli = true;
        } else if (args[i] == "--fill") {
            filling = true;
        } else if (args[i] == "--define" && i + 1 < args.size()) {
            const std::string& definition = args[++i];
            const auto equals = definition.find('=');
            if (equals == std::string::npos) {
                std::cerr << "embed: --define needs KEY=VALUE\n";
                return 2;
            }
            values[definition.substr(0, equals)] = definition.substr(equals + 1);
        } else if (args[i] == "--text-out" && i + 1 < args.size()) {
            textOut = args[++i];
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 4) {
        std::cerr << "usage: embed [--brotli] [--fill] [--define KEY=VALUE]... [--text-out file] "
                     "<input> <output.cpp> <output.h> <symbol>\n";
        return 2;
    }
    std::ifstream in(positional[0], std::ios::binary);
    if (!in) {
        std::cerr << "embed: cannot read " << positional[0] << "\n";
        return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (filling) {
        for (const auto& [key, value] : values) {
            if (!safeInScript(value)) {
                std::cerr << "embed: the value of " << key << " cannot stand in a script\n";
                return 1;
            }
        }
        if (!fill(text, values))
            return 1;
    }
    if (!textOut.empty()) {
        std::ofstream out(textOut, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            std::cerr << "embed: cannot write " << textOut << "\n";
            return 1;
        }
    }
    std::vector<unsigned char> data(text.begin(), text.end());
    if (brotli) {
        std::vector<unsigned char> packed(BrotliEncoderMaxCompressedSize(data.size()) + 16);
        size_t packedSize = packed.size();
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                   data.size(), data.data(), &packedSize, packed.data())) {
            std::cerr << "embed: brotli failed\n";
            return 1;
        }
        packed.resize(packedSize);
        data.swap(packed);
    }

    const std::string& symbol = positional[3];
    std::string ns, name = symbol;
    if (auto pos = symbol.rfind("::"); pos != std::string::npos) {
        ns = symbol.substr(0, pos);
        name = symbol.substr(pos + 2);
    }
    const std::filesystem::path input(positional[0]);
    const std::filesystem::path source(positional[1]);
    const std::filesystem::path header(positional[2]);
    std::string what = "The bytes of " + input.filename().string();
    if (filling)
        what += " with its placeholders filled in";
    if (brotli)
        what += ", Brotli-compressed";

    std::ofstream declaration(header, std::ios::binary | std::ios::trunc);
    declaration << "// Generated by tools/embed from " << positional[0] << ". Do not edit.\n";
    declaration << "#pragma once\n#include <span>\n";
    if (!ns.empty())
        declaration << "namespace " << ns << " {\n";
    declaration << "// " << what << ".\n";
    declaration << "extern const std::span<const unsigned char> " << name << ";\n";
    if (!ns.empty())
        declaration << "} // namespace " << ns << "\n";
    declaration.close();
    if (!declaration) {
        std::cerr << "embed: cannot write " << positional[2] << "\n";
        return 1;
    }

    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    out << "// Generated by tools/embed from " << positional[0] << ". Do not edit.\n";
    out << "#include \"" << header.lexically_proximate(source.parent_path()).generic_string()
        << "\"\n";
    out << "#include <cstddef>\n#include <span>\n";
    if (!ns.empty())
        out << "namespace " << ns << " {\n";
    out << "static const unsigned char kData[] = {";
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % 16 == 0)
            out << "\n";
        out << static_cast<unsigned>(data[i]) << ",";
    }
    out << "0};\n";
    out << "const std::span<const unsigned char> " << name << "{kData, " << data.size() << "};\n";
    if (!ns.empty())
        out << "} // namespace " << ns << "\n";
    out.close();
    if (!out) {
        std::cerr << "embed: cannot write " << positional[1] << "\n";
        return 1;
    }
    return 0;
}
