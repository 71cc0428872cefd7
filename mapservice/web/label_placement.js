// Placing the offline map's names, in the basemap's worker: countries, regions, towns and cities
// on one picture of the view, the biggest first, more of them as the map zooms in, no two names
// overlapping. label_layer.js shows the pictures over the map.
(function (velmara) {
  'use strict';

  var kLabelFont = '"DejaVu Sans", "Liberation Sans", Arial, sans-serif';

  function decodePlaces(data) {
    // Places by the zoom from which on they are named, each list biggest first, kept in typed
    // arrays (there are over a hundred thousand of them).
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
        group.xs[i] = velmara.mercatorX(list[4 * i + 1] / 1e4);
        group.ys[i] = velmara.mercatorY(list[4 * i + 2] / 1e4);
        group.sizes[i] = list[4 * i + 3];
      }
      places.push(group);
    }
    return places;
  }
  velmara.decodePlaces = decodePlaces;

  // Where a name is drawn and the room it takes, in the label layer's pixels.
  function Placed(text, kind, x, y, box) {
    this.text = text;
    this.kind = kind;
    this.x = x;
    this.y = y;
    this.box = box;
  }

  // Places names with `names`, where the basemap writes the countries' and regions' names, and
  // the towns and cities once setPlaces has given them.
  function NamePlacer(names) {
    this.data_ = names;
    this.places_ = null;
    this.placed_ = [];
    this.widths_ = {};
  }
  NamePlacer.prototype.setPlaces = function (places) { this.places_ = places; };
  // Places and draws the names of the view (its corner and size in world pixels at the zoom) on
  // ctx; returns them in the order they were placed: [{text, kind, x, y, width, height}], kind
  // being "country", "region", "capital" or "place", the box in the view's pixels.
  NamePlacer.prototype.draw = function (ctx, zoom, left, top, width, height) {
    this.placed_ = [];
    this.place_(ctx, zoom, 256 * Math.pow(2, zoom), left, top, width, height);
    return this.placed_.map(function (p) {
      return {text: p.text, kind: p.kind, x: p.box[0], y: p.box[1], width: p.box[2] - p.box[0],
              height: p.box[3] - p.box[1]};
    });
  };
  NamePlacer.prototype.width_ = function (ctx, font, text) {
      var key = font + '|' + text;
      var width = this.widths_[key];
      if (width === undefined) {
        ctx.font = font;
        width = this.widths_[key] = ctx.measureText(text).width;
      }
      return width;
    };

  NamePlacer.prototype.place_ = function (ctx, zoom, world, left, top, width, height) {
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
        data.regions.forEach(function (region) {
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
    };

  velmara.NamePlacer = NamePlacer;
})(self.VelmaraMap = self.VelmaraMap || {});
