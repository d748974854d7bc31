// Writes what mapsforge's own reader finds in a map file, as JSON lines, so
// our reader's tests can hold their result against an independent one. Only
// the tiles' water flags are taken from the file directly (at the index
// entry the reader's header gives), as that reader does not report them for
// a tile without data.
//
//   java -cp <mapsforge-core, -map, -map-reader>:. DumpMapFile FILE > FILE.json
//
// First line: the header. Then one line per tile of each sub-file that holds
// something or carries the water flag, in the order of the sub-files and,
// within one, row by row: every POI and way stored in that tile, in the
// file's order, whatever zoom it appears from (the tile is read at the
// sub-file's largest zoom, so none is left out). Degrees have seven decimals;
// mapsforge's reader works in doubles, so ours may differ in the last one.
import java.io.File;
import java.io.OutputStreamWriter;
import java.io.PrintWriter;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.Locale;
import org.mapsforge.core.model.BoundingBox;
import org.mapsforge.core.model.LatLong;
import org.mapsforge.core.model.Tag;
import org.mapsforge.core.model.Tile;
import org.mapsforge.core.util.MercatorProjection;
import org.mapsforge.map.datastore.MapReadResult;
import org.mapsforge.map.datastore.PointOfInterest;
import org.mapsforge.map.datastore.Way;
import org.mapsforge.map.reader.MapFile;
import org.mapsforge.map.reader.header.MapFileInfo;
import org.mapsforge.map.reader.header.SubFileParameter;

public class DumpMapFile {
    static String str(String s) {
        if (s == null) return "null";
        StringBuilder b = new StringBuilder("\"");
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (c == '"' || c == '\\') b.append('\\').append(c);
            else if (c < 0x20) b.append(String.format("\\u%04x", (int) c));
            else b.append(c);
        }
        return b.append('"').toString();
    }

    static String deg(double d) {
        return String.format(Locale.ROOT, "%.7f", d);
    }

    static String point(LatLong p) {
        return p == null ? "null" : "[" + deg(p.latitude) + "," + deg(p.longitude) + "]";
    }

    static String tags(List<Tag> tags) {
        StringBuilder b = new StringBuilder("[");
        for (int i = 0; i < tags.size(); i++) {
            if (i > 0) b.append(',');
            b.append('[').append(str(tags.get(i).key)).append(',').append(str(tags.get(i).value)).append(']');
        }
        return b.append(']').toString();
    }

    public static void main(String[] args) throws Exception {
        MapFile file = new MapFile(new File(args[0]));
        // Every way of a tile as stored, not only those near the area asked for.
        MapFile.wayFilterEnabled = false;
        PrintWriter out = new PrintWriter(new OutputStreamWriter(System.out, StandardCharsets.UTF_8));
        MapFileInfo info = file.getMapFileInfo();
        BoundingBox box = info.boundingBox;
        out.println("{\"version\":" + info.fileVersion
                + ",\"bounds\":[" + deg(box.minLatitude) + "," + deg(box.minLongitude) + ","
                + deg(box.maxLatitude) + "," + deg(box.maxLongitude) + "]"
                + ",\"tile_size\":" + info.tilePixelSize
                + ",\"projection\":" + str(info.projectionName)
                + ",\"debug\":" + info.debugFile
                + ",\"start\":" + point(info.startPosition)
                + ",\"start_zoom\":" + info.startZoomLevel
                + ",\"languages\":" + str(info.languagesPreference)
                + ",\"comment\":" + str(info.comment)
                + ",\"created_by\":" + str(info.createdBy)
                + ",\"poi_tags\":" + tags(java.util.Arrays.asList(info.poiTags))
                + ",\"way_tags\":" + tags(java.util.Arrays.asList(info.wayTags))
                + ",\"subfiles\":" + info.numberOfSubFiles + "}");
        RandomAccessFile raw = new RandomAccessFile(args[0], "r");
        for (SubFileParameter sub : subFiles(file)) {
            byte base = sub.baseZoomLevel, max = sub.zoomLevelMax;
            int shift = max - base;
            for (long y = sub.boundaryTileTop; y <= sub.boundaryTileBottom; y++) {
                for (long x = sub.boundaryTileLeft; x <= sub.boundaryTileRight; x++) {
                    Tile first = new Tile((int) (x << shift), (int) (y << shift), max, 256);
                    Tile last = new Tile((int) (((x + 1) << shift) - 1), (int) (((y + 1) << shift) - 1), max, 256);
                    MapReadResult r = file.readMapData(first, last);
                    boolean empty = r == null || (r.pointOfInterests.isEmpty() && r.ways.isEmpty());
                    // The reader reports no water for a tile without data,
                    // so the flag is read from the tile's index entry.
                    long block = (y - sub.boundaryTileTop) * sub.blocksWidth + (x - sub.boundaryTileLeft);
                    raw.seek(sub.indexStartAddress + block * SubFileParameter.BYTES_PER_INDEX_ENTRY);
                    boolean water = (raw.readByte() & 0x80) != 0;
                    if (empty && !water) continue;
                    StringBuilder b = new StringBuilder();
                    b.append("{\"zoom\":").append(base).append(",\"x\":").append(x).append(",\"y\":").append(y)
                            .append(",\"zooms\":[").append(sub.zoomLevelMin).append(',').append(max).append(']')
                            .append(",\"water\":").append(water).append(",\"pois\":[");
                    List<PointOfInterest> pois = r == null ? List.of() : r.pointOfInterests;
                    for (int i = 0; i < pois.size(); i++) {
                        PointOfInterest p = pois.get(i);
                        if (i > 0) b.append(',');
                        b.append("{\"at\":").append(point(p.position)).append(",\"layer\":").append(p.layer)
                                .append(",\"tags\":").append(tags(p.tags)).append('}');
                    }
                    b.append("],\"ways\":[");
                    List<Way> ways = r == null ? List.of() : r.ways;
                    for (int i = 0; i < ways.size(); i++) {
                        Way w = ways.get(i);
                        if (i > 0) b.append(',');
                        b.append("{\"layer\":").append(w.layer).append(",\"tags\":").append(tags(w.tags))
                                .append(",\"label\":").append(point(w.labelPosition)).append(",\"blocks\":[");
                        for (int k = 0; k < w.latLongs.length; k++) {
                            if (k > 0) b.append(',');
                            b.append('[');
                            for (int j = 0; j < w.latLongs[k].length; j++) {
                                if (j > 0) b.append(',');
                                b.append(point(w.latLongs[k][j]));
                            }
                            b.append(']');
                        }
                        b.append("]}");
                    }
                    b.append("]}");
                    out.println(b);
                }
            }
        }
        out.flush();
        raw.close();
        file.close();
    }

    // One entry per sub-file (the header keeps one per zoom level, each
    // sub-file's under every zoom it serves).
    static SubFileParameter[] subFiles(MapFile file) throws Exception {
        java.util.LinkedHashSet<SubFileParameter> seen = new java.util.LinkedHashSet<>();
        MapFileInfo info = file.getMapFileInfo();
        for (int z = info.zoomLevelMin; z <= info.zoomLevelMax; z++) {
            SubFileParameter p = file.getMapFileHeader().getSubFileParameter(z);
            if (p != null) seen.add(p);
        }
        return seen.toArray(new SubFileParameter[0]);
    }
}
