#pragma once
// Enhanced metafiles: the picture format in which canvas drawing is recorded and in which
// metafile pictures reach the library, held as the bytes of the published EMF format.
//
// TMetafile owns the bytes of one EMF (header record, drawing records, EOF record) and the size
// at which the picture is shown, in pixels of the reference device. It loads EMF files and
// Windows metafiles (.wmf, with or without the placeable header); a Windows metafile is turned
// into EMF records as it is loaded, so everything downstream sees EMF only. It saves EMF, or,
// when not Enhanced(), a placeable Windows metafile converted from the EMF records. Every record
// is checked before the library reads it; damaged records are dropped.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pagora {

class TStream;

// An enhanced metafile.
class TMetafile {
public:
    // An empty picture: no records (Empty() is true) and a size of 0 x 0.
    TMetafile() = default;

    // The picture's size in pixels of the reference device. Loading sets it from the frame (or
    // a Windows metafile's box); a canvas sets it to what was drawn unless it was set first.
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetWidth(int value) { FWidth = value < 0 ? 0 : value; }
    void SetHeight(int value) { FHeight = value < 0 ? 0 : value; }
    // The same size in hundredths of a millimetre, through the reference device's pixels per
    // inch (never its millimetre size, so a size survives a round trip unchanged).
    int MMWidth() const;
    int MMHeight() const;
    void SetMMWidth(int value);
    void SetMMHeight(int value);
    // Units per inch of a placeable Windows metafile's box: taken from the file on load and
    // used for its size; 0 for an EMF. Setting it changes nothing else.
    int Inch() const { return FInch; }
    void SetInch(int value) { FInch = value; }
    // False after loading a Windows metafile, true after loading an EMF; a recording canvas
    // leaves it as it is. The bytes held are EMF either way; it decides the form in which
    // SaveToStream and SaveToFile write them.
    bool Enhanced() const { return FEnhanced; }
    void SetEnhanced(bool value) { FEnhanced = value; }

    bool Empty() const { return FBytes.empty(); }
    void Clear();

    // Loads an EMF, a placeable Windows metafile or a plain Windows metafile, told apart by
    // their first bytes. Raises EInvalidGraphic ("Invalid metafile") when the data is none of
    // them or its header cannot be trusted; damaged records after a sound header are dropped.
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);
    void LoadFromBuffer(const std::uint8_t* data, std::size_t size);
    // Writes the picture: EMF bytes when Enhanced(), otherwise a placeable Windows metafile
    // converted from them (an empty metafile writes nothing either way).
    void SaveToStream(TStream& stream) const;
    void SaveToFile(const std::string& fileName) const;

    // The EMF bytes: header record first, EOF record last.
    const std::vector<std::uint8_t>& Bytes() const { return FBytes; }
    // Takes over recorded EMF bytes (the canvas's record writer uses this). The bytes are
    // trusted to be the writer's own; the size is left as it is.
    void AssignRecords(std::vector<std::uint8_t> bytes) { FBytes = std::move(bytes); }

private:
    std::vector<std::uint8_t> FBytes;
    int FWidth = 0;
    int FHeight = 0;
    int FInch = 0;
    bool FEnhanced = true;
};

inline constexpr const char* SInvalidMetafile = "Invalid metafile";

}  // namespace pagora
