// Markers, on one canvas. A list of addresses leaves thousands of markers, most of them on a few
// places. Markers of their own in the page would each be moved, and each be a layer of the
// browser's, on every jump of the map; one canvas holds them all instead, redrawn once per frame
// at most, with Leaflet's own marker pictures where its markers would stand: every shadow under
// every pin, a lower pin over a higher one, a later pin over an earlier one at the same height.
// The points are kept in one index, and a drawing asks it only for those in view.
(function (velmara) {
  'use strict';

  // The markers' points in Web Mercator units, in cells of a grid over the world, so that what
  // lies in a box is found without passing over the whole list. Each point has a number that
  // grows in the order added, which is the order the points are drawn in.
  var kGridCells = 256;
  function PointIndex() {
    this.xs_ = [];
    this.ys_ = [];
    this.cells_ = new Map();
    this.next_ = 0;
    this.count_ = 0;
  }
  function cellOf(v) { return Math.max(0, Math.min(kGridCells - 1, Math.floor(v * kGridCells))); }
  PointIndex.prototype.add = function (x, y) {
    var id = this.next_++;
    this.xs_[id] = x;
    this.ys_[id] = y;
    var key = cellOf(y) * kGridCells + cellOf(x);
    var cell = this.cells_.get(key);
    if (!cell) this.cells_.set(key, cell = []);
    cell.push(id);
    this.count_++;
    return id;
  };
  PointIndex.prototype.remove = function (id) {
    var key = cellOf(this.ys_[id]) * kGridCells + cellOf(this.xs_[id]);
    var cell = this.cells_.get(key);
    cell.splice(cell.indexOf(id), 1);
    if (!cell.length) this.cells_.delete(key);
    delete this.xs_[id];
    delete this.ys_[id];
    this.count_--;
  };
  PointIndex.prototype.size = function () { return this.count_; };
  PointIndex.prototype.x = function (id) { return this.xs_[id]; };
  PointIndex.prototype.y = function (id) { return this.ys_[id]; };
  // The numbers of the points within the box, in the order added.
  PointIndex.prototype.within = function (minX, minY, maxX, maxY) {
    var found = [];
    if (!this.count_ || maxX < 0 || maxY < 0 || minX > 1 || minY > 1) return found;
    var self = this;
    var take = function (id) {
      var x = self.xs_[id];
      var y = self.ys_[id];
      if (x >= minX && x <= maxX && y >= minY && y <= maxY) found.push(id);
    };
    var fromX = cellOf(minX);
    var toX = cellOf(maxX);
    var fromY = cellOf(minY);
    var toY = cellOf(maxY);
    if ((toX - fromX + 1) * (toY - fromY + 1) > this.cells_.size) {
      this.cells_.forEach(function (cell) { cell.forEach(take); });
    } else {
      for (var cy = fromY; cy <= toY; cy++) {
        for (var cx = fromX; cx <= toX; cx++) {
          var cell = this.cells_.get(cy * kGridCells + cx);
          if (cell) cell.forEach(take);
        }
      }
    }
    return found.sort(function (a, b) { return a - b; });
  };

  velmara.MarkerLayer = velmara.ViewCanvasLayer.extend({
    options: {pane: 'markerPane', className: 'velmara-markers leaflet-zoom-animated'},
    initialize: function () {
      velmara.ViewCanvasLayer.prototype.initialize.call(this);
      this.index_ = new PointIndex();
      // Each marker's point and its number in the index, in the order added.
      this.markers_ = [];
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
      // With no marker at all there is nothing to move: a flight asks nothing of this layer.
      if (!this.zooming_ && (this.index_.size() || !this.blank_)) this.redraw_.ask();
    },
    endZoom_: function () {
      this.zooming_ = false;
      this.redraw_.ask();
    },
    add: function (latLng) {
      var id = this.index_.add(velmara.mercatorX(latLng.lng), velmara.mercatorY(latLng.lat));
      this.markers_.push({latLng: latLng, id: id});
      this.redraw_.ask();
    },
    remove: function (latLng) {
      for (var i = 0; i < this.markers_.length; i++) {
        if (this.markers_[i].latLng !== latLng) continue;
        this.index_.remove(this.markers_[i].id);
        this.markers_.splice(i, 1);
        this.redraw_.ask();
        return;
      }
    },
    // Every marker's point, in the order added.
    points: function () { return this.markers_.map(function (m) { return m.latLng; }); },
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
      var leaflet = this.map_;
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
    draw_: function (view) {
      var leaflet = this.map_;
      var zoom = leaflet.getZoom();
      var world = leaflet.getZoomScale(zoom, 0) * 256;
      var icon = this.icon_;
      var shadow = this.shadow_;
      // The markers whose pictures reach into the canvas, where Leaflet would put them: on the
      // whole pixel nearest to the point. A pin and its shadow rise above and right of their
      // point.
      var index = this.index_;
      var points = index.within((view.left - shadow.width - 1) / world,
                                      (view.top - 1) / world,
                                      (view.left + view.width + shadow.width + 1) / world,
                                      (view.top + view.height + icon.height + 1) / world);
      var shown = [];
      for (var i = 0; i < points.length; i++) {
        var x = Math.round(index.x(points[i]) * world) - view.left;
        var y = Math.round(index.y(points[i]) * world) - view.top;
        if (x < -shadow.width || x > view.width + shadow.width || y < 0 ||
            y > view.height + icon.height) {
          continue;
        }
        shown.push({x: x, y: y, order: points[i]});
      }
      this.drawnCount_ = shown.length;
      if (!shown.length) return;
      var ctx = view.begin();
      this.zoom_ = zoom;
      this.corner_ = leaflet.layerPointToLatLng(view.topLeft);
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
})(window.VelmaraMap);
