// The basemap's worker: it reads the service's basemap (land, coasts and country borders, the
// borders of states and provinces), keeps it in typed arrays, and draws the map's tiles on
// OffscreenCanvas, so that the page's own thread only puts the finished pictures in place.
// It also places the map's names (label_placement.js). Messages from the page, each question
// numbered, its answer {answer: NUMBER, ...}:
//   {load: {scripts: [URL...], basemap: URL}}    first: the scripts to read; {decoded: true} follows
//   {question, places: URL}                      read the towns and cities
//   {question, tile: true, z, x, y, size, ratio}  draw a tile; answered with its bitmap
//   {cancel: NUMBER}                             that tile is no longer wanted
//   {question, names: true, zoom, left, top, width, height, ratio}
//                                                a picture of the names over that view (its corner
//                                                and size in world pixels at the zoom), answered
//                                                with its bitmap and the names placed
'use strict';

var velmara = self.VelmaraMap = self.VelmaraMap || {};

// ---- The basemap's data ------------------------------------------------------------------

// Lines packed as the service's basemap packs them (the number of points of each, and base64 text
// of zigzag varints: x0, y0, dx1, dy1, ...), in `unit` degrees plus an offset, kept as mercator
// points in one flat array. Each line has its box, and so has each run of kChunkPoints points,
// so that drawing can pass over what lies off a tile. Boxes are minX, minY, maxX, maxY.
var kChunkPoints = 64;
function LineSet(packed, unitX, unitY, offsetX, offsetY) {
  var counts = packed.counts;
  var lines = counts.length;
  var total = 0;
  var chunkTotal = 0;
  for (var n = 0; n < lines; n++) {
    total += counts[n];
    chunkTotal += Math.max(0, Math.ceil((counts[n] - 1) / kChunkPoints));
  }
  this.count = lines;
  this.points = new Float64Array(total * 2);
  // Line n's points are points[starts[n]] .. points[starts[n + 1] - 1], x and y in turn.
  this.starts = new Int32Array(lines + 1);
  this.boxes = new Float64Array(lines * 4);
  // The chunks of line n are chunkStart[n] .. chunkStart[n + 1] - 1; chunk c runs from the
  // points' index chunkFrom[c] to chunkTo[c] (both x's, so counting in twos).
  this.chunkStart = new Int32Array(lines + 1);
  this.chunkFrom = new Int32Array(chunkTotal);
  this.chunkTo = new Int32Array(chunkTotal);
  this.chunkBoxes = new Float64Array(chunkTotal * 4);

  var text = atob(packed.data);
  var read = 0;
  function next() {
    var value = 0;
    var scale = 1;
    var byte;
    do {
      byte = text.charCodeAt(read++);
      value += (byte & 127) * scale;
      scale *= 128;
    } while (byte >= 128);
    return value % 2 ? -(value + 1) / 2 : value / 2;
  }
  var points = this.points;
  var at = 0;
  var chunk = 0;
  for (var line = 0; line < lines; line++) {
    var count = counts[line];
    var from = at;
    this.starts[line] = from;
    var x = 0;
    var y = 0;
    for (var i = 0; i < count; i++) {
      x += next();
      y += next();
      points[at++] = velmara.mercatorX(x * unitX + offsetX);
      points[at++] = velmara.mercatorY(y * unitY + offsetY);
    }
    boxOf(points, from, at - 2, this.boxes, line);
    this.chunkStart[line] = chunk;
    for (var start = 0; start < count - 1; start += kChunkPoints) {
      var end = Math.min(start + kChunkPoints, count - 1);
      this.chunkFrom[chunk] = from + 2 * start;
      this.chunkTo[chunk] = from + 2 * end;
      boxOf(points, from + 2 * start, from + 2 * end, this.chunkBoxes, chunk);
      chunk++;
    }
  }
  this.chunkStart[lines] = chunk;
  this.starts[lines] = at;
}

// The box of the points from index `first` to `last`, written as box number `slot` of `boxes`.
function boxOf(points, first, last, boxes, slot) {
  var minX = Infinity;
  var minY = Infinity;
  var maxX = -Infinity;
  var maxY = -Infinity;
  for (var i = first; i <= last; i += 2) {
    var x = points[i];
    var y = points[i + 1];
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  boxes[4 * slot] = minX;
  boxes[4 * slot + 1] = minY;
  boxes[4 * slot + 2] = maxX;
  boxes[4 * slot + 3] = maxY;
}

function decodeBasemap(data) {
  var c = data.countries;
  var arcs = new LineSet(c.arcs, c.scale[0], c.scale[1], c.translate[0], c.translate[1]);
  var borders = new Uint8Array(arcs.count);
  for (var a = 0; a < arcs.count; a++) borders[a] = c.borders.charAt(a) === '1' ? 1 : 0;
  var countries = c.list.map(function (entry) {
    // Each ring is a list of arcs, ~n meaning arc n backwards.
    var rings = [];
    var box = [Infinity, Infinity, -Infinity, -Infinity];
    entry[4].forEach(function (polygon) {
      polygon.forEach(function (ring) {
        rings.push(Int32Array.from(ring));
        ring.forEach(function (ref) {
          var b = 4 * (ref < 0 ? ~ref : ref);
          box[0] = Math.min(box[0], arcs.boxes[b]);
          box[1] = Math.min(box[1], arcs.boxes[b + 1]);
          box[2] = Math.max(box[2], arcs.boxes[b + 2]);
          box[3] = Math.max(box[3], arcs.boxes[b + 3]);
        });
      });
    });
    return {rings: rings, box: Float64Array.from(box)};
  });
  var names = {
    countries: c.list.map(function (entry) {
      return {name: entry[0], x: velmara.mercatorX(entry[1]), y: velmara.mercatorY(entry[2]),
              minZoom: entry[3]};
    }),
    regions: data.regions.names.map(function (entry) {
      return {name: entry[0], x: velmara.mercatorX(entry[1]), y: velmara.mercatorY(entry[2]),
              minZoom: entry[3]};
    }),
    maxZoom: data.maxZoom
  };
  return {arcs: arcs, borders: borders, countries: countries,
          regionLines: new LineSet(data.regions.lines, 1e-3, 1e-3, 0, 0), names: names};
}

// ---- Drawing a tile: land, borders and coasts ----------------------------------------------

var kLand = '#f2efe6';
var kCoast = '#86a9b6';
var kBorder = '#9c86ad';
var kRegionBorder = '#b29fc2';

// The view of one tile: the world's size in pixels, the tile's corner, and its box in mercator
// units with a margin of two pixels.
function TileView(k, ox, oy, size) {
  this.k = k;
  this.ox = ox;
  this.oy = oy;
  var margin = 2 / k;
  this.minX = ox / k - margin;
  this.minY = oy / k - margin;
  this.maxX = (ox + size) / k + margin;
  this.maxY = (oy + size) / k + margin;
}
// Whether box number `slot` of `boxes` meets the tile.
TileView.prototype.meets = function (boxes, slot) {
  var b = 4 * slot;
  return boxes[b] <= this.maxX && boxes[b + 2] >= this.minX && boxes[b + 1] <= this.maxY &&
      boxes[b + 3] >= this.minY;
};

// Adds the point to the path unless it falls within a fraction of a pixel of the previous one.
function addPoint(ctx, view, points, i, state) {
  var px = points[i] * view.k - view.ox;
  var py = points[i + 1] * view.k - view.oy;
  if (state.first) {
    ctx.moveTo(px, py);
    state.first = false;
  } else {
    var dx = px - state.x;
    var dy = py - state.y;
    if (dx * dx + dy * dy < 0.36) return;
    ctx.lineTo(px, py);
  }
  state.x = px;
  state.y = py;
}

// Adds an arc of a ring to the path, forwards or backwards. A run of points whose box misses the
// tile goes in as one straight line from its first point to its last: the area between the run
// and that line lies inside the run's box, off the tile, so what the tile shows of the fill stays
// the same.
function traceArc(ctx, view, arcs, arc, backwards, state) {
  var points = arcs.points;
  var first = arcs.chunkStart[arc];
  var end = arcs.chunkStart[arc + 1];
  for (var n = first; n < end; n++) {
    var chunk = backwards ? end - 1 - (n - first) : n;
    var from = backwards ? arcs.chunkTo[chunk] : arcs.chunkFrom[chunk];
    var to = backwards ? arcs.chunkFrom[chunk] : arcs.chunkTo[chunk];
    if (!view.meets(arcs.chunkBoxes, chunk)) {
      addPoint(ctx, view, points, from, state);
      addPoint(ctx, view, points, to, state);
      continue;
    }
    var step = backwards ? -2 : 2;
    for (var i = from; i !== to + step; i += step) addPoint(ctx, view, points, i, state);
  }
}

// The runs of a line that meet the tile, broken where the line jumps across the map
// (Antarctica's edge along the antimeridian).
function strokeLine(ctx, view, lines, line) {
  var points = lines.points;
  for (var chunk = lines.chunkStart[line]; chunk < lines.chunkStart[line + 1]; chunk++) {
    if (!view.meets(lines.chunkBoxes, chunk)) continue;
    var from = lines.chunkFrom[chunk];
    var to = lines.chunkTo[chunk];
    var state = {first: true, x: 0, y: 0};
    for (var i = from; i <= to; i += 2) {
      if (i > from && Math.abs(points[i] - points[i - 2]) > 0.5) state.first = true;
      addPoint(ctx, view, points, i, state);
    }
  }
}

function drawTile(ctx, data, z, x, y, size) {
  var k = size * Math.pow(2, z);
  // Russia and Fiji reach past the antimeridian (x > 1): near x = 0 they are drawn a world to
  // the left as well.
  [0, 1].forEach(function (shift) {
    var view = new TileView(k, x * size + shift * k, y * size, size);
    ctx.fillStyle = kLand;
    data.countries.forEach(function (country) {
      if (!view.meets(country.box, 0)) return;
      ctx.beginPath();
      country.rings.forEach(function (ring) {
        var state = {first: true, x: 0, y: 0};
        for (var r = 0; r < ring.length; r++) {
          var ref = ring[r];
          traceArc(ctx, view, data.arcs, ref < 0 ? ~ref : ref, ref < 0, state);
        }
        ctx.closePath();
      });
      ctx.fill('evenodd');
    });
    if (z >= 4) {
      var regions = data.regionLines;
      ctx.strokeStyle = kRegionBorder;
      ctx.lineWidth = z >= 7 ? 1 : 0.7;
      ctx.setLineDash(z >= 6 ? [4, 3] : []);
      ctx.beginPath();
      for (var line = 0; line < regions.count; line++) {
        if (view.meets(regions.boxes, line)) strokeLine(ctx, view, regions, line);
      }
      ctx.stroke();
      ctx.setLineDash([]);
    }
    [0, 1].forEach(function (border) {
      var arcs = data.arcs;
      ctx.strokeStyle = border ? kBorder : kCoast;
      ctx.lineWidth = border ? (z >= 5 ? 1.4 : 0.9) : (z >= 6 ? 1 : 0.7);
      ctx.beginPath();
      for (var arc = 0; arc < arcs.count; arc++) {
        if (data.borders[arc] === border && view.meets(arcs.boxes, arc)) {
          strokeLine(ctx, view, arcs, arc);
        }
      }
      ctx.stroke();
    });
  });
}

// ---- The work: names first, then tiles ------------------------------------------------------
// Tiles are drawn one at a time in the order asked, each in a task of its own, so that a
// cancellation sent meanwhile is read before the next is drawn. A picture of the names goes
// before them, and only the latest one asked for is drawn.

var data = null;
var placer = null;
var queue = [];
var namesAsked = null;
var working = false;

function picture(width, height, ratio) {
  var canvas = new OffscreenCanvas(width * ratio, height * ratio);
  var ctx = canvas.getContext('2d');
  ctx.scale(ratio, ratio);
  return {canvas: canvas, ctx: ctx};
}

function workNext() {
  working = false;
  if (!data) return;
  if (namesAsked) {
    var view = namesAsked;
    namesAsked = null;
    var names = picture(view.width, view.height, view.ratio);
    var placed = placer.draw(names.ctx, view.zoom, view.left, view.top, view.width, view.height);
    var namesBitmap = names.canvas.transferToImageBitmap();
    self.postMessage({answer: view.question, bitmap: namesBitmap, placed: placed},
                     [namesBitmap]);
  } else if (queue.length) {
    var job = queue.shift();
    var tile = picture(job.size, job.size, job.ratio);
    tile.ctx.lineJoin = 'round';
    drawTile(tile.ctx, data, job.z, job.x, job.y, job.size);
    var bitmap = tile.canvas.transferToImageBitmap();
    self.postMessage({answer: job.question, bitmap: bitmap}, [bitmap]);
  }
  schedule();
}

// Each piece of work is a task of its own, started by a message to itself (a timer of 0 ms
// would wait 4 ms once nested).
var nextWork = new MessageChannel();
nextWork.port1.onmessage = function () { workNext(); };
function schedule() {
  if (working || !data || (!namesAsked && !queue.length)) return;
  working = true;
  nextWork.port2.postMessage(null);
}

function onMessage(event) {
  var message = event.data;
  if (message.load) {
    importScripts.apply(self, message.load.scripts.concat([message.load.basemap]));
    data = decodeBasemap(self.VelmaraBasemap);
    self.VelmaraBasemap = undefined;  // the decoded form is all that is kept
    placer = new velmara.NamePlacer(data.names);
    self.postMessage({decoded: true});
  } else if (message.places) {
    importScripts(message.places);
    placer.setPlaces(velmara.decodePlaces(self.VelmaraPlaces));
    self.VelmaraPlaces = undefined;
    self.postMessage({answer: message.question});
  } else if (message.names) {
    namesAsked = message;
  } else if (message.tile) {
    queue.push(message);
  } else if (message.cancel !== undefined) {
    queue = queue.filter(function (job) { return job.question !== message.cancel; });
  }
  schedule();
}

velmara.decodeBasemap = decodeBasemap;
if (typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope) {
  self.onmessage = onMessage;
}
