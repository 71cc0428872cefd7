// The map calls of orvane's map page and its statements (GMap2, GLatLng, GMarker, the three
// controls, GUnload), drawn by Leaflet. The basemap under everything comes from the service
// itself, so a readable map shows with no network: land, coasts and country borders (Natural
// Earth 1:10m), the borders and names of states and provinces, and towns and cities as dots with
// names, more of them as the map zooms in, the biggest first, no two names overlapping. Online
// tiles lie over it when the build names them.
// The service puts window.VelmaraMapSettings = {tileUrl: "...", versions: {...}} in front of
// this file.
(function () {
  'use strict';

  var settings = window.VelmaraMapSettings || {};
  var script = document.currentScript;
  var base = script && script.src ? new URL(script.src).origin : '';
  var tileUrl = settings.tileUrl || '';
  var versions = settings.versions || {};
  var maps = [];
  // The basemap's data goes down to towns at this zoom; the map lets the user go one step closer.
  var worldMaxZoom = 13;
  var tileMaxZoom = 19;

  var dataAttribution =
      '<a href="https://db-ip.com" target="_blank" rel="noopener">IP geolocation by DB-IP</a>';
  var tileAttribution = '&copy; <a href="https://www.openstreetmap.org/copyright" ' +
      'target="_blank" rel="noopener">OpenStreetMap</a> contributors';
  var worldAttribution =
      '<a href="https://www.naturalearthdata.com" target="_blank" rel="noopener">Natural Earth</a>' +
      ', places <a href="https://www.geonames.org" target="_blank" rel="noopener">GeoNames</a> ' +
      '(<a href="https://creativecommons.org/licenses/by/4.0/" target="_blank" ' +
      'rel="noopener">CC BY 4.0</a>)';

  // A file of the service, with its version when the service named one: the browser then keeps
  // it for the run and never asks again.
  function assetUrl(name) {
    var url = base + '/mapfiles/' + name;
    return versions[name] ? url + '?v=' + encodeURIComponent(versions[name]) : url;
  }

  function addStylesheet(href) {
    var link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    (document.head || document.documentElement).appendChild(link);
  }
  addStylesheet(assetUrl('leaflet.css'));
  addStylesheet(assetUrl('map_api.css'));
  L.Icon.Default.imagePath = base + '/mapfiles/images/';

  // ---- The basemap's data ----------------------------------------------------------------
  // Everything is kept in Web Mercator units of the whole world (0..1 across and down), so that
  // drawing at any zoom is a multiplication.

  function mercatorX(lng) { return (lng + 180) / 360; }
  function mercatorY(lat) {
    var clamped = Math.max(-85.0511, Math.min(85.0511, lat));
    var s = Math.sin(clamped * Math.PI / 180);
    return 0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI);
  }

  function Box() {
    this.minX = Infinity;
    this.minY = Infinity;
    this.maxX = -Infinity;
    this.maxY = -Infinity;
  }
  Box.prototype.add = function (x, y) {
    if (x < this.minX) this.minX = x;
    if (x > this.maxX) this.maxX = x;
    if (y < this.minY) this.minY = y;
    if (y > this.maxY) this.maxY = y;
  };
  Box.prototype.addBox = function (other) {
    this.add(other.minX, other.minY);
    this.add(other.maxX, other.maxY);
  };

  // Lines packed as the service's basemap packs them (the number of points of each, and base64
  // text of zigzag varints: x0, y0, dx1, dy1, ...), in `unit` degrees plus an offset. Each line
  // becomes mercator points in one flat array, with its box and the boxes of runs of
  // kChunkPoints points, so that drawing can pass over what lies off a tile.
  var kChunkPoints = 64;
  function unpackLines(packed, unitX, unitY, offsetX, offsetY) {
    var text = atob(packed.data);
    var total = 0;
    packed.counts.forEach(function (n) { total += n; });
    var all = new Float64Array(total * 2);
    var at = 0;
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
    return packed.counts.map(function (count) {
      var x = 0;
      var y = 0;
      var from = at;
      var box = new Box();
      for (var i = 0; i < count; i++) {
        x += next();
        y += next();
        var mx = mercatorX(x * unitX + offsetX);
        var my = mercatorY(y * unitY + offsetY);
        all[at++] = mx;
        all[at++] = my;
        box.add(mx, my);
      }
      var points = all.subarray(from, at);
      var chunks = [];
      for (var start = 0; start < count - 1; start += kChunkPoints) {
        var end = Math.min(start + kChunkPoints, count - 1);
        var chunkBox = new Box();
        for (var j = start; j <= end; j++) chunkBox.add(points[2 * j], points[2 * j + 1]);
        chunks.push({from: 2 * start, to: 2 * end, box: chunkBox});
      }
      return {points: points, box: box, chunks: chunks};
    });
  }

  function decodeBasemap(data) {
    var c = data.countries;
    var arcs = unpackLines(c.arcs, c.scale[0], c.scale[1], c.translate[0], c.translate[1]);
    arcs.forEach(function (arc, index) { arc.border = c.borders.charAt(index) === '1'; });
    var countries = c.list.map(function (entry) {
      var rings = [];
      var box = new Box();
      entry[4].forEach(function (polygon) {
        polygon.forEach(function (ring) {
          rings.push(ring);
          ring.forEach(function (ref) { box.addBox(arcs[ref < 0 ? ~ref : ref].box); });
        });
      });
      return {name: entry[0], x: mercatorX(entry[1]), y: mercatorY(entry[2]), minZoom: entry[3],
              rings: rings, box: box};
    });
    var regionLines = unpackLines(data.regions.lines, 1e-3, 1e-3, 0, 0);
    var regionNames = data.regions.names.map(function (entry) {
      return {name: entry[0], x: mercatorX(entry[1]), y: mercatorY(entry[2]), minZoom: entry[3]};
    });
    return {arcs: arcs, countries: countries, regionLines: regionLines, regionNames: regionNames,
            maxZoom: data.maxZoom};
  }

  function decodePlaces(data) {
    // Places by the zoom from which on they are named, each list biggest first, kept in typed
    // arrays (there are over a hundred thousand of them); `placeAt` makes one an object.
    var places = [];
    for (var zoom = 0; zoom <= data.maxZoom; zoom++) {
      var list = data.places[zoom] || [];
      var count = list.length / 4;
      var group = {names: new Array(count), xs: new Float64Array(count), ys: new Float64Array(count),
                   sizes: new Uint8Array(count), capitals: []};
      for (var i = 0; i < count; i++) {
        var name = list[4 * i];
        if (name.charAt(0) === '*') {
          name = name.substring(1);
          group.capitals.push(i);
        }
        group.names[i] = name;
        group.xs[i] = mercatorX(list[4 * i + 1] / 1e4);
        group.ys[i] = mercatorY(list[4 * i + 2] / 1e4);
        group.sizes[i] = list[4 * i + 3];
      }
      places.push(group);
    }
    return places;
  }

  // The basemap and the places arrive once each, as scripts (a script needs no cross-origin
  // grant), and every map uses them when they are there.
  function ScriptData(name, variable, decode, mark) {
    this.name = name;
    this.variable = variable;
    this.decode = decode;
    this.mark = mark;
    this.value = null;
    this.waiters = [];
  }
  ScriptData.prototype.when = function (callback) {
    if (this.value) {
      callback(this.value);
      return;
    }
    this.waiters.push(callback);
    if (this.waiters.length > 1) return;
    var self = this;
    var tag = document.createElement('script');
    tag.src = assetUrl(this.name);
    tag.onload = function () {
      var data = window[self.variable];
      if (!data) return;
      if (window.performance && performance.mark) performance.mark(self.mark + '-loaded');
      self.value = self.decode(data);
      window[self.variable] = undefined;  // the decoded form is all that is kept
      if (window.performance && performance.mark) performance.mark(self.mark + '-decoded');
      var waiting = self.waiters;
      self.waiters = [];
      for (var i = 0; i < waiting.length; i++) waiting[i](self.value);
    };
    (document.head || document.documentElement).appendChild(tag);
  };
  var basemapData = new ScriptData('basemap.js', 'VelmaraBasemap', decodeBasemap, 'velmara-basemap');
  var placesData = new ScriptData('places.js', 'VelmaraPlaces', decodePlaces, 'velmara-places');

  // Work done once before the next picture, however often it is asked for meanwhile: a list of
  // addresses may move the map many times between two frames, and only the last position is
  // ever seen. Work that is dear may also ask for a least time from one start to the next. A
  // page the browser does not draw (a hidden window) gets no frames; a timer does the work there.
  var kUndrawnPageDelayMs = 100;
  function FrameTask(run, spacingMs) {
    this.run_ = run;
    this.spacing_ = spacingMs || 0;
    this.last_ = -Infinity;
    this.due_ = false;
  }
  FrameTask.prototype.ask = function () {
    if (this.due_) return;
    this.due_ = true;
    var self = this;
    var go = function () { self.flush(); };
    var soon = function () {
      requestAnimationFrame(go);
      setTimeout(go, kUndrawnPageDelayMs);
    };
    var wait = this.last_ + this.spacing_ - performance.now();
    if (wait > 0) {
      setTimeout(soon, wait);
    } else {
      soon();
    }
  };
  // Does the work now if it is due: before anything reads what it changes.
  FrameTask.prototype.flush = function () {
    if (!this.due_) return;
    this.due_ = false;
    this.last_ = performance.now();
    this.run_();
  };
  FrameTask.prototype.cancel = function () { this.due_ = false; };

  // ---- Drawing the basemap: land, borders and coasts, on canvas tiles ------------------------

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
  TileView.prototype.meets = function (box) {
    return box.minX <= this.maxX && box.maxX >= this.minX && box.minY <= this.maxY &&
        box.maxY >= this.minY;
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

  // Adds an arc of a ring to the path, forwards or backwards. A run of points whose box misses
  // the tile goes in as one straight line from its first point to its last: the area between the
  // run and that line lies inside the run's box, off the tile, so what the tile shows of the fill
  // stays the same.
  function traceArc(ctx, view, arc, backwards, state) {
    var points = arc.points;
    var chunks = arc.chunks;
    for (var n = 0; n < chunks.length; n++) {
      var chunk = chunks[backwards ? chunks.length - 1 - n : n];
      var first = backwards ? chunk.to : chunk.from;
      var last = backwards ? chunk.from : chunk.to;
      if (!view.meets(chunk.box)) {
        addPoint(ctx, view, points, first, state);
        addPoint(ctx, view, points, last, state);
        continue;
      }
      var step = backwards ? -2 : 2;
      for (var i = first; i !== last + step; i += step) addPoint(ctx, view, points, i, state);
    }
  }

  // The runs of a line that meet the tile, broken where the line jumps across the map
  // (Antarctica's edge along the antimeridian).
  function strokeLine(ctx, view, line) {
    var points = line.points;
    line.chunks.forEach(function (chunk) {
      if (!view.meets(chunk.box)) return;
      var state = {first: true, x: 0, y: 0};
      for (var i = chunk.from; i <= chunk.to; i += 2) {
        if (i > chunk.from && Math.abs(points[i] - points[i - 2]) > 0.5) state.first = true;
        addPoint(ctx, view, points, i, state);
      }
    });
  }

  function drawBasemapTile(ctx, data, coords, size) {
    var zoom = coords.z;
    var k = size * Math.pow(2, zoom);
    // Russia and Fiji reach past the antimeridian (x > 1): near x = 0 they are drawn a world
    // to the left as well.
    [0, 1].forEach(function (shift) {
      var view = new TileView(k, coords.x * size + shift * k, coords.y * size, size);
      ctx.fillStyle = kLand;
      data.countries.forEach(function (country) {
        if (!view.meets(country.box)) return;
        ctx.beginPath();
        country.rings.forEach(function (ring) {
          var state = {first: true, x: 0, y: 0};
          ring.forEach(function (ref) {
            traceArc(ctx, view, data.arcs[ref < 0 ? ~ref : ref], ref < 0, state);
          });
          ctx.closePath();
        });
        ctx.fill('evenodd');
      });
      if (zoom >= 4) {
        ctx.strokeStyle = kRegionBorder;
        ctx.lineWidth = zoom >= 7 ? 1 : 0.7;
        ctx.setLineDash(zoom >= 6 ? [4, 3] : []);
        ctx.beginPath();
        data.regionLines.forEach(function (line) {
          if (view.meets(line.box)) strokeLine(ctx, view, line);
        });
        ctx.stroke();
        ctx.setLineDash([]);
      }
      [false, true].forEach(function (border) {
        ctx.strokeStyle = border ? kBorder : kCoast;
        ctx.lineWidth = border ? (zoom >= 5 ? 1.4 : 0.9) : (zoom >= 6 ? 1 : 0.7);
        ctx.beginPath();
        data.arcs.forEach(function (arc) {
          if (arc.border === border && view.meets(arc.box)) strokeLine(ctx, view, arc);
        });
        ctx.stroke();
      });
    });
  }

  var BasemapLayer = L.GridLayer.extend({
    options: {pane: 'velmaraWorld', attribution: worldAttribution, updateWhenZooming: false},
    initialize: function (data, options) {
      L.GridLayer.prototype.initialize.call(this, options);
      this.data_ = data;
    },
    createTile: function (coords) {
      var tile = document.createElement('canvas');
      var size = this.getTileSize();
      var ratio = window.devicePixelRatio || 1;
      tile.width = size.x * ratio;
      tile.height = size.y * ratio;
      var ctx = tile.getContext('2d');
      ctx.scale(ratio, ratio);
      ctx.lineJoin = 'round';
      drawBasemapTile(ctx, this.data_, coords, size.x);
      return tile;
    }
  });

  // ---- Names: countries, regions, towns and cities, placed without overlaps -----------------

  var kLabelFont = '"DejaVu Sans", "Liberation Sans", Arial, sans-serif';
  // How far beyond the visible map names and markers are drawn, so that a short drag shows them
  // at once.
  var kCanvasPadding = 0.25;

  // Lays a canvas of the map pane over the visible map and kCanvasPadding beyond it, cleared:
  // its context, drawing in CSS pixels, and where it lies in the pane.
  function coverView(leaflet, canvas) {
    var size = leaflet.getSize();
    var pad = size.multiplyBy(kCanvasPadding).round();
    var topLeft = leaflet.containerPointToLayerPoint(pad.multiplyBy(-1));
    var width = size.x + 2 * pad.x;
    var height = size.y + 2 * pad.y;
    var ratio = window.devicePixelRatio || 1;
    L.DomUtil.setPosition(canvas, topLeft);
    canvas.width = width * ratio;
    canvas.height = height * ratio;
    canvas.style.width = width + 'px';
    canvas.style.height = height + 'px';
    var ctx = canvas.getContext('2d');
    ctx.scale(ratio, ratio);
    return {ctx: ctx, topLeft: topLeft, width: width, height: height};
  }

  // A layer that is one canvas over the view (see coverView), drawn by its draw_ at once when
  // added and, when asked, once before the next frame.
  var ViewCanvasLayer = L.Layer.extend({
    initialize: function () {
      this.redraw_ = new FrameTask(this.draw_.bind(this));
    },
    onAdd: function () {
      this.canvas_ = L.DomUtil.create('canvas', this.options.className);
      this.getPane().appendChild(this.canvas_);
      this.draw_();
    },
    onRemove: function () {
      this.redraw_.cancel();
      L.DomUtil.remove(this.canvas_);
      this.canvas_ = null;
    }
  });

  // Where a name is drawn and the room it takes, in the label layer's pixels.
  function Placed(text, kind, x, y, box) {
    this.text = text;
    this.kind = kind;
    this.x = x;
    this.y = y;
    this.box = box;
  }

  var LabelLayer = ViewCanvasLayer.extend({
    options: {pane: 'velmaraLabels', className: 'velmara-labels'},
    initialize: function (data) {
      ViewCanvasLayer.prototype.initialize.call(this);
      this.data_ = data;
      this.places_ = null;
      this.placed_ = [];
      this.widths_ = {};
    },
    onRemove: function () {
      ViewCanvasLayer.prototype.onRemove.call(this);
      this.placed_ = [];
    },
    getEvents: function () {
      // A reset moves the map and ends the move: the names are placed once for both.
      var redraw = this.askRedraw_;
      return {zoomstart: this.hide_, moveend: redraw, viewreset: redraw, resize: redraw};
    },
    askRedraw_: function () { this.redraw_.ask(); },
    // The towns and cities, once they have come: the names are placed again with them.
    setPlaces: function (places) {
      this.places_ = places;
      this.redraw_.cancel();
      this.draw_();
    },
    hasPlaces: function () { return Boolean(this.places_); },
    // The zoom the names were last placed for.
    zoom: function () {
      this.redraw_.flush();
      return this.zoom_;
    },
    // The names drawn now, in the order they were placed: [{text, kind, x, y, width, height}],
    // kind being "country", "region", "capital" or "place", the box in the layer's pixels.
    drawn: function () {
      this.redraw_.flush();
      return this.placed_.map(function (p) {
        return {text: p.text, kind: p.kind, x: p.box[0], y: p.box[1], width: p.box[2] - p.box[0],
                height: p.box[3] - p.box[1]};
      });
    },
    // Hidden while the map zooms; the zoom's end places the names anew.
    hide_: function () {
      this.redraw_.cancel();
      if (this.canvas_) this.canvas_.style.visibility = 'hidden';
    },
    width_: function (ctx, font, text) {
      var key = font + '|' + text;
      var width = this.widths_[key];
      if (width === undefined) {
        ctx.font = font;
        width = this.widths_[key] = ctx.measureText(text).width;
      }
      return width;
    },
    draw_: function () {
      var leaflet = this._map;
      var canvas = this.canvas_;
      if (!leaflet || !canvas || !leaflet._loaded) return;
      var view = coverView(leaflet, canvas);
      canvas.style.visibility = '';
      this.placed_ = [];
      var zoom = Math.round(leaflet.getZoom());
      this.zoom_ = zoom;
      // The view in world pixels at this zoom.
      var world = 256 * Math.pow(2, zoom);
      var origin = leaflet.getPixelOrigin().add(view.topLeft);
      this.place_(view.ctx, zoom, world, origin.x, origin.y, view.width, view.height);
    },
    place_: function (ctx, zoom, world, left, top, width, height) {
      var self = this;
      var data = this.data_;
      var taken = [];
      var grid = {};
      var kCell = 64;
      function free(box) {
        if (box[0] < 0 || box[1] < 0 || box[2] > width || box[3] > height) return false;
        for (var gx = Math.floor(box[0] / kCell); gx <= Math.floor(box[2] / kCell); gx++) {
          for (var gy = Math.floor(box[1] / kCell); gy <= Math.floor(box[3] / kCell); gy++) {
            var cell = grid[gx + ',' + gy];
            if (!cell) continue;
            for (var i = 0; i < cell.length; i++) {
              var other = cell[i];
              if (box[0] < other[2] && box[2] > other[0] && box[1] < other[3] && box[3] > other[1]) {
                return false;
              }
            }
          }
        }
        return true;
      }
      function take(box) {
        taken.push(box);
        for (var gx = Math.floor(box[0] / kCell); gx <= Math.floor(box[2] / kCell); gx++) {
          for (var gy = Math.floor(box[1] / kCell); gy <= Math.floor(box[3] / kCell); gy++) {
            (grid[gx + ',' + gy] = grid[gx + ',' + gy] || []).push(box);
          }
        }
      }
      // The positions of a point in the label canvas: the world repeats sideways at low zooms.
      function positions(x, y) {
        var out = [];
        var py = y * world - top;
        if (py < -20 || py > height + 20) return out;
        for (var shift = -1; shift <= 1; shift++) {
          var px = (x + shift) * world - left;
          if (px >= -200 && px <= width + 200) out.push(px);
        }
        return out;
      }
      var drawList = [];

      // A name centred on its point (countries, regions), or a line above or below it when a
      // city's name has the centre already.
      function placeCentred(item, kind, font, text) {
        var w = self.width_(ctx, font, text);
        var h = kind === 'country' ? 14 : 12;
        positions(item.x, item.y).forEach(function (px) {
          var centre = item.y * world - top;
          var shifts = kind === 'country' ? [0, -h - 2, h + 2] : [0];
          for (var i = 0; i < shifts.length; i++) {
            var py = centre + shifts[i];
            var box = [px - w / 2 - 2, py - h / 2 - 1, px + w / 2 + 2, py + h / 2 + 1];
            if (!free(box)) continue;
            take(box);
            drawList.push({text: text, kind: kind, font: font, x: px, y: py, align: 'center'});
            self.placed_.push(new Placed(item.name, kind, px, py, box));
            return;
          }
        });
      }
      // A town: a dot, and its name beside it wherever there is room (right, left, above, below).
      function placeTown(item) {
        // A town beside the view, most of a row of the world at low zooms, takes no room there:
        // its name is not measured.
        var at = positions(item.x, item.y);
        if (!at.length) return;
        // Cities of a million and capitals stand out; towns of a quarter million a little.
        var big = item.capital || item.size >= 3 || (item.size >= 2 && zoom >= 6);
        var fontSize = item.capital || item.size >= 3 ? 13 : big ? 12 : 11;
        var font = (item.capital || big ? 'bold ' : '') + fontSize + 'px ' + kLabelFont;
        var w = self.width_(ctx, font, item.name);
        var h = fontSize + 2;
        var r = item.capital ? 3.5 : 2.5;
        at.forEach(function (px) {
          var py = item.y * world - top;
          var dot = [px - r - 1, py - r - 1, px + r + 1, py + r + 1];
          if (!free(dot)) return;
          var options = [
            [px + r + 3, py - h / 2, 'left'],
            [px - r - 3 - w, py - h / 2, 'left'],
            [px - w / 2, py - r - 2 - h, 'left'],
            [px - w / 2, py + r + 2, 'left'],
          ];
          for (var i = 0; i < options.length; i++) {
            var box = [options[i][0] - 1, options[i][1], options[i][0] + w + 1, options[i][1] + h];
            if (!free(box)) continue;
            take(dot);
            take(box);
            drawList.push({dot: true, x: px, y: py, r: r, capital: item.capital});
            drawList.push({text: item.name, kind: 'place', font: font, x: options[i][0],
                           y: options[i][1] + h / 2, align: 'left'});
            self.placed_.push(new Placed(item.name, item.capital ? 'capital' : 'place', px, py,
                                         box));
            return;
          }
        });
      }

      // Capitals first, then the countries' names around them, then the other places.
      var lastZoom = Math.min(zoom, data.maxZoom);
      // The places of one zoom's group that lie across the view's height: its capitals
      // ('capitals') or all the others ('others').
      function placeGroup(minZoom, which) {
        var group = self.places_ && self.places_[minZoom];
        if (!group) return;
        var isCapital = {};
        group.capitals.forEach(function (i) { isCapital[i] = true; });
        var indices = which === 'capitals' ? group.capitals : null;
        var count = indices ? indices.length : group.names.length;
        var minY = top / world - 0.01;
        var maxY = (top + height) / world + 0.01;
        for (var n = 0; n < count; n++) {
          var i = indices ? indices[n] : n;
          if (!indices && isCapital[i]) continue;
          var y = group.ys[i];
          if (y < minY || y > maxY) continue;
          placeTown({name: group.names[i], x: group.xs[i], y: y, size: group.sizes[i],
                     capital: Boolean(isCapital[i]), minZoom: minZoom});
        }
      }
      for (var zc = 0; zc <= lastZoom; zc++) placeGroup(zc, 'capitals');
      if (zoom <= 8) {
        data.countries.forEach(function (country) {
          if (country.minZoom <= zoom) {
            placeCentred(country, 'country', 'bold 12px ' + kLabelFont,
                         zoom <= 5 ? country.name.toUpperCase() : country.name);
          }
        });
      }
      for (var z = 0; z < lastZoom; z++) placeGroup(z, 'others');
      if (zoom <= 11) {
        data.regionNames.forEach(function (region) {
          if (region.minZoom <= zoom) placeCentred(region, 'region', 'italic 11px ' + kLabelFont,
                                                   region.name);
        });
      }
      placeGroup(lastZoom, 'others');

      // Halos first, then dots and text, so no halo covers a neighbour's letters.
      ctx.textBaseline = 'middle';
      ctx.lineJoin = 'round';
      ctx.strokeStyle = 'rgba(255, 255, 255, 0.85)';
      ctx.lineWidth = 3;
      drawList.forEach(function (item) {
        if (item.dot) return;
        ctx.font = item.font;
        ctx.textAlign = item.align;
        ctx.strokeText(item.text, item.x, item.y);
      });
      drawList.forEach(function (item) {
        if (item.dot) {
          ctx.beginPath();
          ctx.arc(item.x, item.y, item.r, 0, 2 * Math.PI);
          ctx.fillStyle = item.capital ? '#fff' : '#555';
          ctx.strokeStyle = item.capital ? '#333' : '#fff';
          ctx.lineWidth = item.capital ? 1.5 : 1;
          ctx.fill();
          ctx.stroke();
          return;
        }
        ctx.font = item.font;
        ctx.textAlign = item.align;
        ctx.fillStyle = item.kind === 'country' ? '#5b5364' : item.kind === 'region' ? '#8a7898' :
            '#222';
        ctx.fillText(item.text, item.x, item.y);
      });
    }
  });

  // ---- Markers, on one canvas ---------------------------------------------------------------
  // A list of addresses leaves thousands of markers, most of them on a few places. Markers of
  // their own in the page would each be moved, and each be a layer of the browser's, on every
  // jump of the map; one canvas holds them all instead, redrawn once per frame at most, with
  // Leaflet's own marker pictures where its markers would stand: every shadow under every pin,
  // a lower pin over a higher one, a later pin over an earlier one at the same height.

  var MarkerLayer = ViewCanvasLayer.extend({
    options: {pane: 'markerPane', className: 'velmara-markers leaflet-zoom-animated'},
    initialize: function () {
      ViewCanvasLayer.prototype.initialize.call(this);
      // Each marker's point, and where it lies in Web Mercator units, in the order added.
      this.points_ = [];
      this.xs_ = [];
      this.ys_ = [];
      this.drawnCount_ = 0;
      this.zooming_ = false;
      var icon = L.Icon.Default.prototype.options;
      var path = L.Icon.Default.imagePath;
      var retina = (window.devicePixelRatio || 1) > 1;
      this.icon_ = this.picture_(path + (retina ? icon.iconRetinaUrl : icon.iconUrl),
                                 icon.iconSize, icon.iconAnchor);
      this.shadow_ = this.picture_(path + icon.shadowUrl, icon.shadowSize,
                                   icon.shadowAnchor || icon.iconAnchor);
    },
    picture_: function (url, size, anchor) {
      var image = new Image();
      var self = this;
      image.onload = function () { self.redraw_.ask(); };
      image.src = url;
      return {image: image, width: size[0], height: size[1], x: anchor[0], y: anchor[1]};
    },
    // Drawn anew as the map moves, so that a drag shows the markers it brings into view, except
    // while a zoom animates the canvas.
    getEvents: function () {
      var redraw = this.askRedraw_;
      return {move: redraw, moveend: redraw, viewreset: redraw, resize: redraw,
              zoomanim: this.animateZoom_, zoomend: this.endZoom_};
    },
    askRedraw_: function () {
      if (!this.zooming_) this.redraw_.ask();
    },
    endZoom_: function () {
      this.zooming_ = false;
      this.redraw_.ask();
    },
    add: function (latLng) {
      this.points_.push(latLng);
      this.xs_.push(mercatorX(latLng.lng));
      this.ys_.push(mercatorY(latLng.lat));
      this.redraw_.ask();
    },
    remove: function (latLng) {
      var i = this.points_.indexOf(latLng);
      if (i < 0) return;
      this.points_.splice(i, 1);
      this.xs_.splice(i, 1);
      this.ys_.splice(i, 1);
      this.redraw_.ask();
    },
    // Every marker's point, in the order added.
    points: function () { return this.points_.slice(); },
    // How many markers the canvas shows now, and the pictures it draws them with.
    drawnCount: function () {
      this.redraw_.flush();
      return this.drawnCount_;
    },
    pictures: function () {
      return {icon: this.icon_.image.src, shadow: this.shadow_.image.src};
    },
    // During a zoom the canvas grows or shrinks with the map, as Leaflet's own drawn layers do.
    animateZoom_: function (event) {
      var leaflet = this._map;
      if (!this.canvas_ || !this.corner_) return;
      this.zooming_ = true;
      this.redraw_.cancel();
      var scale = leaflet.getZoomScale(event.zoom, this.zoom_);
      var origin = leaflet.project(event.center, event.zoom)
          .subtract(leaflet.getSize().divideBy(2))
          .add(L.DomUtil.getPosition(leaflet.getPane('mapPane')))
          .round();
      L.DomUtil.setTransform(this.canvas_, leaflet.project(this.corner_, event.zoom)
          .subtract(origin), scale);
    },
    draw_: function () {
      var leaflet = this._map;
      var canvas = this.canvas_;
      if (!leaflet || !canvas || !leaflet._loaded) return;
      var view = coverView(leaflet, canvas);
      var ctx = view.ctx;
      this.zoom_ = leaflet.getZoom();
      this.corner_ = leaflet.layerPointToLatLng(view.topLeft);
      var world = leaflet.getZoomScale(this.zoom_, 0) * 256;
      // The canvas's corner in world pixels.
      var left = leaflet.getPixelOrigin().x + view.topLeft.x;
      var top = leaflet.getPixelOrigin().y + view.topLeft.y;
      var icon = this.icon_;
      var shadow = this.shadow_;
      // The markers whose pictures reach into the canvas, where Leaflet would put them: on the
      // whole pixel nearest to the point.
      var shown = [];
      var xs = this.xs_;
      var ys = this.ys_;
      for (var i = 0; i < xs.length; i++) {
        var x = Math.round(xs[i] * world) - left;
        var y = Math.round(ys[i] * world) - top;
        // A pin and its shadow rise above and right of their point.
        if (x < -shadow.width || x > view.width + shadow.width || y < 0 ||
            y > view.height + icon.height) {
          continue;
        }
        shown.push({x: x, y: y, order: i});
      }
      this.drawnCount_ = shown.length;
      function put(picture, marker) {
        if (!picture.image.complete || !picture.image.naturalWidth) return;
        ctx.drawImage(picture.image, marker.x - picture.x, marker.y - picture.y, picture.width,
                      picture.height);
      }
      shown.forEach(function (marker) { put(shadow, marker); });
      shown.sort(function (a, b) { return a.y - b.y || a.order - b.order; });
      shown.forEach(function (marker) { put(icon, marker); });
    }
  });

  function GLatLng(lat, lng) {
    this.lat_ = Number(lat);
    this.lng_ = Number(lng);
    if (!isFinite(this.lat_) || !isFinite(this.lng_)) {
      throw new Error('GLatLng needs two numbers, not "' + lat + '", "' + lng + '"');
    }
  }
  GLatLng.prototype.lat = function () { return this.lat_; };
  GLatLng.prototype.lng = function () { return this.lng_; };
  GLatLng.prototype.toString = function () { return '(' + this.lat_ + ', ' + this.lng_ + ')'; };

  function toLeaflet(point) {
    if (!(point instanceof GLatLng)) throw new Error('a GLatLng is needed here');
    return L.latLng(point.lat(), point.lng());
  }

  function GMarker(point) {
    this.point_ = point;
    this.latLng_ = toLeaflet(point);
  }
  GMarker.prototype.getLatLng = function () { return this.point_; };
  GMarker.prototype.getPoint = GMarker.prototype.getLatLng;

  // Pan arrows over Leaflet's zoom buttons, like the large map control of old.
  var PanControl = L.Control.extend({
    options: {position: 'topleft'},
    onAdd: function (leaflet) {
      var box = L.DomUtil.create('div', 'velmara-pan leaflet-bar');
      var steps = [['north', '\u25B2', 0, -1], ['west', '\u25C0', -1, 0],
                   ['east', '\u25B6', 1, 0], ['south', '\u25BC', 0, 1]];
      steps.forEach(function (step) {
        var button = L.DomUtil.create('a', 'velmara-pan-' + step[0], box);
        button.href = '#';
        button.title = 'Pan ' + step[0];
        button.setAttribute('role', 'button');
        button.textContent = step[1];
        L.DomEvent.on(button, 'click', function (event) {
          L.DomEvent.preventDefault(event);
          var size = leaflet.getSize();
          leaflet.panBy([step[2] * size.x / 2, step[3] * size.y / 2]);
        });
      });
      L.DomEvent.disableClickPropagation(box);
      return box;
    }
  });

  function GLargeMapControl() {}
  GLargeMapControl.prototype.addTo_ = function (owner) {
    new PanControl().addTo(owner.leaflet_);
    L.control.zoom({position: 'topleft'}).addTo(owner.leaflet_);
  };

  function GMapTypeControl() {}
  GMapTypeControl.prototype.addTo_ = function (owner) {
    var types = {'Map': owner.offline_};
    if (owner.tiles_) types['Street map'] = owner.tiles_;
    L.control.layers(types, null, {position: 'topright', collapsed: false}).addTo(owner.leaflet_);
  };

  function GScaleControl() {}
  GScaleControl.prototype.addTo_ = function (owner) {
    L.control.scale({position: 'bottomleft'}).addTo(owner.leaflet_);
  };

  function GMap2(container) {
    if (!container || !container.nodeType) throw new Error('GMap2 needs the map element');
    L.DomUtil.addClass(container, 'velmara-map');
    // Tiles show at once: the offline map's are drawn in the page, and fading them in would
    // leave the map empty while a list of addresses moves it from place to place.
    var leaflet = L.map(container, {zoomControl: false, scrollWheelZoom: false, minZoom: 1,
                                    maxZoom: tileUrl ? tileMaxZoom : worldMaxZoom,
                                    fadeAnimation: false});
    this.leaflet_ = leaflet;
    this.panTarget_ = null;
    this.pan_ = new FrameTask(this.panNow_.bind(this), kPanSpacingMs);
    this.markers_ = new MarkerLayer();
    this.markers_.addTo(leaflet);
    leaflet.velmaraMarkers = this.markers_;
    leaflet.attributionControl.setPrefix(
        '<a href="https://leafletjs.com" target="_blank" rel="noopener">Leaflet</a>');
    leaflet.attributionControl.addAttribution(dataAttribution);

    // The basemap lies under the tiles, so a tile that cannot load shows the countries; its
    // names lie over the tiles' pane and under the markers.
    leaflet.createPane('velmaraWorld').style.zIndex = 150;
    leaflet.createPane('velmaraLabels').style.zIndex = 450;
    this.offline_ = L.layerGroup();
    this.tiles_ = null;
    if (tileUrl) {
      // Until a tile has come, a failing one means there is no tile server to be had (no
      // network): the map then stays at the zoom levels that the world map can fill.
      var tilesWork = false;
      var tiles = L.tileLayer(tileUrl, {maxZoom: tileMaxZoom, attribution: tileAttribution});
      tiles.on('tileload', function () {
        if (!tilesWork && leaflet.hasLayer(tiles)) leaflet.setMaxZoom(tileMaxZoom);
        tilesWork = true;
      });
      var offline = this.offline_;
      tiles.on('tileerror', function (event) {
        event.tile.style.visibility = 'hidden';
        if (tilesWork || !leaflet.hasLayer(tiles)) return;
        // The map type control follows: "Map" is checked, and choosing "Street map" tries again.
        leaflet.removeLayer(tiles);
        offline.addTo(leaflet);
        leaflet.setMaxZoom(worldMaxZoom);
      });
      leaflet.on('baselayerchange', function (event) {
        leaflet.setMaxZoom(event.layer === tiles ? tileMaxZoom : worldMaxZoom);
      });
      this.tiles_ = tiles;
      tiles.addTo(leaflet);
    } else {
      this.offline_.addTo(leaflet);
    }
    var self = this;
    basemapData.when(function (data) {
      if (!leaflet._container) return;
      var layer = new BasemapLayer(data, {maxZoom: tileMaxZoom});
      // Names go with the offline map: online tiles bring their own.
      var labels = new LabelLayer(data);
      layer.once('load', function () {
        // The first view of the basemap is complete: what the start-up benchmark waits for.
        if (window.performance && performance.mark) performance.mark('velmara-basemap-drawn');
        leaflet.velmaraBasemapDrawn = true;
        // The towns and cities come next, so that they never hold up the map itself.
        placesData.when(function (places) { labels.setPlaces(places); });
      });
      leaflet.velmaraBasemap = layer;
      layer.addTo(leaflet);
      self.labels_ = labels;
      leaflet.velmaraLabels = labels;
      self.offline_.addLayer(labels);
    });

    // The page changes the element's height by script; Leaflet has to hear of it, and the map
    // keeps its centre to the last digit (Leaflet's own resize keeps it only to a pixel).
    if (window.ResizeObserver) {
      var pan = this.pan_;
      this.resizeObserver_ = new ResizeObserver(function () {
        pan.flush();
        if (!leaflet._loaded) {
          leaflet.invalidateSize({pan: false});
          return;
        }
        var centre = leaflet.getCenter();
        leaflet.invalidateSize({pan: false});
        leaflet.setView(centre, leaflet.getZoom(), {reset: true});
      });
      this.resizeObserver_.observe(container);
    }
    maps.push(this);
  }
  GMap2.prototype.addControl = function (control) {
    if (!control || typeof control.addTo_ !== 'function') throw new Error('not a map control');
    control.addTo_(this);
  };
  GMap2.prototype.enableScrollWheelZoom = function () { this.leaflet_.scrollWheelZoom.enable(); };
  GMap2.prototype.disableScrollWheelZoom = function () { this.leaflet_.scrollWheelZoom.disable(); };
  GMap2.prototype.setCenter = function (point, zoom) {
    this.pan_.flush();
    var level = zoom === undefined ? (this.isLoaded() ? this.leaflet_.getZoom() : 4) : Number(zoom);
    this.leaflet_.setView(toLeaflet(point), level);
  };
  // The pan starts before the next frame; of several asked for meanwhile, only the last is
  // seen, so only the last is made. A list of addresses pans many times a second: the map jumps
  // four times a second at most, each jump drawing the map anew, and each place shows a moment.
  // Every call that reads or sets the view makes a pan that is due first.
  var kPanSpacingMs = 250;
  GMap2.prototype.panTo = function (point) {
    var target = toLeaflet(point);
    if (!this.isLoaded()) {
      this.leaflet_.setView(target, 4);
      return;
    }
    this.panTarget_ = target;
    this.pan_.ask();
  };
  GMap2.prototype.panNow_ = function () {
    var leaflet = this.leaflet_;
    var target = this.panTarget_;
    this.panTarget_ = null;
    if (!target || !this.isLoaded()) return;
    // A pan under way ends here, with its own end of move, before this one's is awaited.
    leaflet.stop();
    // A smooth pan ends on whole pixels; settle on the exact point unless the user has taken
    // the map elsewhere meanwhile. A pan too far to be smooth jumps to the exact point already.
    leaflet.once('moveend', function () {
      var centre = leaflet.getCenter();
      if (centre.lat === target.lat && centre.lng === target.lng) return;
      var end = leaflet.latLngToContainerPoint(centre);
      if (end.distanceTo(leaflet.latLngToContainerPoint(target)) <= 2) {
        leaflet.setView(target, leaflet.getZoom(), {reset: true});
      }
    });
    leaflet.panTo(target);
  };
  GMap2.prototype.addOverlay = function (overlay) {
    if (!(overlay instanceof GMarker)) throw new Error('only markers can be added');
    this.markers_.add(overlay.latLng_);
  };
  GMap2.prototype.removeOverlay = function (overlay) {
    if (overlay instanceof GMarker) this.markers_.remove(overlay.latLng_);
  };
  GMap2.prototype.isLoaded = function () { return Boolean(this.leaflet_._loaded); };
  GMap2.prototype.getCenter = function () {
    this.pan_.flush();
    var centre = this.leaflet_.getCenter();
    return new GLatLng(centre.lat, centre.lng);
  };
  GMap2.prototype.getZoom = function () {
    this.pan_.flush();
    return this.leaflet_.getZoom();
  };
  GMap2.prototype.setZoom = function (zoom) {
    this.pan_.flush();
    this.leaflet_.setZoom(Number(zoom));
  };
  GMap2.prototype.checkResize = function () {
    this.pan_.flush();
    this.leaflet_.invalidateSize();
  };
  // The Leaflet map behind this one, for whoever needs more than the calls above.
  GMap2.prototype.getLeafletMap = function () {
    this.pan_.flush();
    return this.leaflet_;
  };

  window.GBrowserIsCompatible = function () { return true; };
  window.GUnload = function () {
    maps.forEach(function (map) {
      map.pan_.cancel();
      if (map.resizeObserver_) map.resizeObserver_.disconnect();
      map.leaflet_.remove();
    });
    maps = [];
  };
  window.GLatLng = GLatLng;
  window.GMarker = GMarker;
  window.GMap2 = GMap2;
  window.GLargeMapControl = GLargeMapControl;
  window.GMapTypeControl = GMapTypeControl;
  window.GScaleControl = GScaleControl;
})();
