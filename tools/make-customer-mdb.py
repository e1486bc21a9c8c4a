#!/usr/bin/env python3
"""Writes the Customer database that the LedgerPrint sample reads: a small Jet 4 file (4 KB pages)
with a header page, a page of usage maps, the MSysObjects catalog and the table Customer
(CustNo Double, Company, Addr1, Addr2, City text), and beside it the same rows as CSV, in the form
that mdb-export gives with its default options, so that readers of the file can be checked
against it.

    make-customer-mdb.py [--rows N] [--mdb Customer.mdb] [--csv Customer.csv] [--table Customer]

The rows are invented. N (0 to 55, default 55) takes the first N of them, so the 32- and 33-row
files show exactly one page and the first line of a second page of the report. The full set holds
a null Addr1, text with characters of code page 1252 beyond ASCII (e, sharp s), one character
outside that code page and a 60-character company name. --table names the table otherwise, for a
file that lacks the table Customer.

The file has no indexes, no memo fields and only inline (type 0) usage maps; text is stored as
plain UCS-2, which every Jet 4 reader takes. Python 3 standard library only."""
import argparse
import struct
import sys

PAGE = 4096
JET4 = 1

# Column types and flags of the table definition.
T_INT, T_LONG, T_DOUBLE, T_TEXT, T_OLE = 0x03, 0x04, 0x07, 0x0A, 0x0B
F_FIXED, F_NULLABLE = 0x01, 0x02
SORT_GENERAL = 0x0409

# Pages of the file, in order.
PG_HEADER, PG_MAPS, PG_CATALOG_DEF, PG_CATALOG_DATA, PG_TABLE_DEF = 0, 1, 2, 3, 4
PG_TABLE_DATA = 5

ROWS = [
    # CustNo, Company, Addr1, Addr2, City
    (1221, "Harbour Lights Trading", "14 Quay Street", "Unit 3", "Bristol"),
    (1231.5, "Northwind Rope Works", "PO Box 118", None, "Aberdeen"),
    (1240, "Copper Kettle Foods", "2 Mill Lane", None, "York"),
    (1252, "Bluebell Garden Supplies", "77 Orchard Road", None, "Canterbury"),
    (1263, "Atlas Office Furniture", "400 Commerce Park", "Building C", "Leeds"),
    (1275, "Café Lumière", "9 Rue des Lilas", None, "Lyon"),
    (1288, "Redwood Timber Merchants", "Yard 5, Dock Road", None, "Liverpool"),
    (1290, "Silverline Couriers", "31 Station Approach", None, "Reading"),
    (1302, "Kestrel Outdoor Gear", "58 High Street", None, "Keswick"),
    (1317, "Meadowbrook Dairy", "Meadowbrook Farm", None, "Taunton"),
    (1325, "Granite & Slate Ltd.", "Quarry House", None, "Bangor"),
    (1338, "Pennyworth Books", "6 Market Square", None, "Hay-on-Wye"),
    (1346, "Lighthouse Marine Electronics", "Pier 2", None, "Falmouth"),
    (1359, "Tidewater Sailing Club", "The Hard", None, "Lymington"),
    (1361, "Orion Telescope Makers", "12 Observatory Way", None, "Cambridge"),
    (1374, "Hillside Bakery", "3 Church Row", None, "Hexham"),
    (1380, "Clearwater Pumps", "Unit 19, Riverside Estate", None, "Derby"),
    (1393, "Maple Leaf Imports", "250 Front Street", None, "Toronto"),
    (1405, "Greenfield Seed Company", "PO Box 44", None, "Norwich"),
    (1412, "Foxglove Florists", "21 Blossom Lane", None, "Harrogate"),
    (1427, "Ironbridge Tool Hire", "8 Foundry Walk", None, "Telford"),
    (1433, "Saltmarsh Oyster Farm", "Creek End", None, "Whitstable"),
    (1448, "Kingfisher Angling", "40 Weir Road", None, "Stockbridge"),
    (1456, "Windmill Joinery", "Old Mill Yard", None, "Lincoln"),
    (1461.25, "Summit Climbing Walls", "15 Crag Street", None, "Sheffield"),
    (1479, "Beacon Print Studio", "2 Printers Alley", None, "Norwich"),
    (1484, "Oakridge Veterinary Supplies", "Oakridge Barn", None, "Ludlow"),
    (1490, "Starling Software", "101 Innovation Drive", "Floor 4", "Manchester"),
    (1502, "Riverbank Canoe Hire", "The Boathouse", None, "Henley"),
    (1516, "Moorland Wool Co.", "Fleece Mill", None, "Halifax"),
    (1523, "Pebble Beach Ices", "1 Promenade", None, "Brighton"),
    (1537, "Thistle Engineering", "66 Clyde Street", None, "Glasgow"),
    (1541, "Lantern Theatre Supplies", "5 Stage Door Lane", None, "Bath"),
    (1558, "Harvest Moon Cider", "Orchard Barn", None, "Hereford"),
    (1564, "Weißwasser Glashütte GmbH", "Hüttenstraße 7", None, "Weißwasser"),
    (1570, "Compass Point Charts", "18 Navigation Row", None, "Plymouth"),
    (1589, "Bramble Preserves", "Hedgerow Cottage", None, "Ashbourne"),
    (1593, "Nordlys Fiskeutstyr", "Bryggen 4", None, "Bergen"),
    (1604, "Wavecrest Surf School", None, None, "Newquay"),
    (1618, "Amber Coast Trading", "ul. Mariacka 12", None, "Gdańsk"),
    (1622, "Quarry Lane Pottery", "Quarry Lane", None, "Stoke"),
    (1635, "Falcon Aviation Parts", "Hangar 7", None, "Biggin Hill"),
    (1647, "Société Lyonnaise des Instruments de Précision Maritime SARL", "48 Quai Perrache", None, "Lyon"),
    (1650, "Puffin Island Tours", "Harbour Office", None, "Beaumaris"),
    (1668, "Cobblestone Shoes", "11 Cordwainer Street", None, "Northampton"),
    (1671, "Larkspur Herbal Remedies", "2 Apothecary Yard", None, "Totnes"),
    (1683, "Highland Stag Distillery", "Glen Road", None, "Dufftown"),
    (1697, "Tinker's Bicycle Repairs", "4 Spoke Street", None, "Oxford"),
    (1704, "Seabreeze Holiday Lets", "The Esplanade", "Flat 2", "Scarborough"),
    (1715, "Blackthorn Walking Sticks", "Coppice Wood", None, "Dartmoor"),
    (1729, "Gull Rock Diving", "Slipway 1", None, "St Ives"),
    (1736, "Riverside Antiques", "9 Bridge Street", None, "Stratford"),
    (1748, "Evergreen Landscaping", "Nursery Lane", None, "Guildford"),
    (1753, "Owl & Pussycat Toys", "3 Nonsense Row", None, "Chester"),
    (1769, "Zenith Clock Repairs", "12 Horology Court", None, "Coventry"),
]

COLUMNS = [  # name, type, byte length, flags
    ("CustNo", T_DOUBLE, 8, F_FIXED | F_NULLABLE),
    ("Company", T_TEXT, 120, F_NULLABLE),
    ("Addr1", T_TEXT, 120, F_NULLABLE),
    ("Addr2", T_TEXT, 120, F_NULLABLE),
    ("City", T_TEXT, 80, F_NULLABLE),
]

CATALOG_COLUMNS = [
    ("Id", T_LONG, 4, F_FIXED | F_NULLABLE),
    ("ParentId", T_LONG, 4, F_FIXED | F_NULLABLE),
    ("Name", T_TEXT, 256, F_NULLABLE),
    ("Type", T_INT, 2, F_FIXED | F_NULLABLE),
    ("Flags", T_LONG, 4, F_FIXED | F_NULLABLE),
    ("LvProp", T_OLE, 0, F_NULLABLE),  # object properties; always null here
]

TABLES_CONTAINER, DATABASES_CONTAINER = 0x0F000001, 0x0F000000
SYSTEM_TABLE_FLAGS = 0x80000002
OBJ_TABLE, OBJ_CONTAINER = 1, 3

# The header bytes from 0x18 are stored RC4-encrypted under this fixed key.
HEADER_KEY = bytes([0xC7, 0xDA, 0x39, 0x6B])
HEADER_CIPHER_START, HEADER_CIPHER_LEN = 0x18, 128


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for b in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


def header_page():
    page = bytearray(PAGE)
    page[0:4] = b"\x00\x01\x00\x00"
    page[4:20] = b"Standard Jet DB\x00"
    struct.pack_into("<I", page, 0x14, JET4)
    plain = bytearray(HEADER_CIPHER_LEN)
    struct.pack_into("<H", plain, 0x3C - HEADER_CIPHER_START, 1252)         # code page
    struct.pack_into("<I", plain, 0x3E - HEADER_CIPHER_START, 0)            # no page encryption
    struct.pack_into("<I", plain, 0x6E - HEADER_CIPHER_START, SORT_GENERAL)  # collating order
    page[HEADER_CIPHER_START:HEADER_CIPHER_START + HEADER_CIPHER_LEN] = rc4(HEADER_KEY, plain)
    return bytes(page)


def data_page(tdef_page, rows):
    """A data page holding `rows` (bytes each), the first stored at the end of the page."""
    header = 14 + 2 * len(rows)
    used = header + sum(len(r) for r in rows)
    if used > PAGE:
        raise ValueError("rows do not fit a page")
    page = bytearray(PAGE)
    page[0], page[1] = 0x01, 0x01
    struct.pack_into("<HIIH", page, 2, PAGE - used, tdef_page, 0, len(rows))
    end = PAGE
    for i, row in enumerate(rows):
        start = end - len(row)
        page[start:end] = row
        struct.pack_into("<H", page, 14 + 2 * i, start)
        end = start
    return bytes(page)


def fits(rows):
    return 14 + sum(2 + len(r) for r in rows) <= PAGE


def usage_map(pages):
    """An inline (type 0) map of 64 bytes, starting at page 0, with a bit for each page given."""
    bitmap = bytearray(59)
    for p in pages:
        bitmap[p // 8] |= 1 << (p % 8)
    return bytes([0]) + struct.pack("<I", 0) + bytes(bitmap)


def pack_row(columns, values):
    """A Jet 4 row: column count, fixed columns, variable columns, end offset, variable offsets
    (last first), variable count, null mask (bit set = value present)."""
    fixed = bytearray()
    var_data = []
    nullmask = bytearray((len(columns) + 7) // 8)
    for num, ((_, typ, _, flags), value) in enumerate(zip(columns, values)):
        if value is not None:
            nullmask[num // 8] |= 1 << (num % 8)
        if flags & F_FIXED:
            fmt = {T_INT: "<h", T_LONG: "<I", T_DOUBLE: "<d"}[typ]
            fixed += struct.pack(fmt, value if value is not None else 0)
        else:
            var_data.append(b"" if value is None else value.encode("utf-16-le"))
    row = bytearray(struct.pack("<H", len(columns))) + fixed
    offsets = []
    for data in var_data:
        offsets.append(len(row))
        row += data
    row += struct.pack("<H", len(row))  # end of the variable data
    for off in reversed(offsets):
        row += struct.pack("<H", off)
    row += struct.pack("<H", len(var_data)) + nullmask
    return bytes(row)


def table_def(columns, num_rows, system, used_map, free_map):
    cols = bytearray()
    names = bytearray()
    fixed_off = var_num = 0
    for num, (name, typ, length, flags) in enumerate(columns):
        is_fixed = flags & F_FIXED
        misc = SORT_GENERAL if typ == T_TEXT else 0
        cols += struct.pack("<BIHHHHHBBIHH", typ, 0, num, 0 if is_fixed else var_num, num, misc, 0,
                            flags, 0, 0, fixed_off if is_fixed else 0, length)
        if is_fixed:
            fixed_off += length
        else:
            var_num += 1
        encoded = name.encode("utf-16-le")
        names += struct.pack("<H", len(encoded)) + encoded
    body = bytearray()
    body += struct.pack("<IIIIB3sI8s", 0, 0, num_rows, 0, 0, b"", 0, b"")
    body += struct.pack("<BHHHIIII", 0x53 if system else 0x4E, len(columns), var_num, len(columns),
                        0, 0, used_map, free_map)
    body += cols + names + b"\xff\xff"
    struct.pack_into("<I", body, 0, len(body))
    page = bytearray(PAGE)
    page[0], page[1] = 0x02, 0x01
    struct.pack_into("<HI", page, 2, PAGE - 8 - len(body) - 8, 0)
    page[8:8 + len(body)] = body
    return bytes(page)


def build(rows, table_name):
    packed = [pack_row(COLUMNS, r) for r in rows]
    data_pages = []
    current = []
    for row in packed:
        if not fits(current + [row]):
            data_pages.append(current)
            current = []
        current.append(row)
    if current or not data_pages:
        data_pages.append(current)
    table_pages = [PG_TABLE_DATA + i for i in range(len(data_pages))]

    catalog = [
        (TABLES_CONTAINER, DATABASES_CONTAINER, "Tables", OBJ_CONTAINER, 0, None),
        (PG_CATALOG_DEF, TABLES_CONTAINER, "MSysObjects", OBJ_TABLE, SYSTEM_TABLE_FLAGS, None),
        (PG_TABLE_DEF, TABLES_CONTAINER, table_name, OBJ_TABLE, 0, None),
    ]
    # The usage maps are rows 0 to 3 of page 1; a data pointer is the page number shifted left by
    # eight bits plus the row number.
    maps = [usage_map([PG_CATALOG_DATA]), usage_map([]), usage_map(table_pages), usage_map([])]
    pointer = [(PG_MAPS << 8) | i for i in range(len(maps))]

    pages = [
        header_page(),
        data_page(0, maps),
        table_def(CATALOG_COLUMNS, len(catalog), True, pointer[0], pointer[1]),
        data_page(PG_CATALOG_DEF, [pack_row(CATALOG_COLUMNS, e) for e in catalog]),
        table_def(COLUMNS, len(rows), False, pointer[2], pointer[3]),
    ]
    pages += [data_page(PG_TABLE_DEF, p) for p in data_pages]
    return b"".join(pages)


def csv_field(value):
    if value is None:
        return ""
    if isinstance(value, str):
        return '"' + value.replace('"', '""') + '"'
    return repr(float(value)).removesuffix(".0")


def csv_text(rows):
    lines = [",".join(name for name, *_ in COLUMNS)]
    lines += [",".join(csv_field(v) for v in r) for r in rows]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=len(ROWS))
    parser.add_argument("--mdb", default="Customer.mdb")
    parser.add_argument("--csv", default="Customer.csv")
    parser.add_argument("--table", default="Customer")
    args = parser.parse_args()
    if not 0 <= args.rows <= len(ROWS):
        sys.exit(f"make-customer-mdb.py: --rows must lie between 0 and {len(ROWS)}")
    rows = ROWS[:args.rows]
    with open(args.mdb, "wb") as f:
        f.write(build(rows, args.table))
    with open(args.csv, "w", encoding="utf-8", newline="") as f:
        f.write(csv_text(rows))


if __name__ == "__main__":
    main()
