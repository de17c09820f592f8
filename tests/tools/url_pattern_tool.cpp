// Reads lines "pattern<TAB>url" from standard input and writes "pattern<TAB>url<TAB>verdict",
// where the verdict is "true" or "false" from UrlPattern::test, or "error" when the pattern does
// not compile or the address does not parse. Used to compare with another URL pattern engine.
// Further tab-separated columns on an input line (such as a recorded verdict) are ignored, so
// the corpus file can be fed in as it stands.

#include "url/url_pattern.h"

#include <iostream>
#include <string>

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        size_t tab = line.find('\t');
        if (line.empty() || line.front() == '#' || tab == std::string::npos) {
            continue;
        }
        std::string pattern = line.substr(0, tab);
        std::string address = line.substr(tab + 1);
        address = address.substr(0, address.find('\t'));
        std::string verdict = "error";
        auto compiled = velmo::url::UrlPattern::compile(pattern);
        auto url = velmo::url::parse(address);
        if (compiled && url) {
            verdict = compiled->test(*url) ? "true" : "false";
        }
        std::cout << pattern << '\t' << address << '\t' << verdict << '\n';
    }
    return 0;
}
