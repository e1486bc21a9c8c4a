// Writes out/first-page.pdf: one A4 page, the smallest use of the library.
#include <pagora/PgrTypes.h>

#include <cstdio>

int main() {
    std::printf("%s\n", pagora::PgrCurrentDate().c_str());
    return 0;
}
