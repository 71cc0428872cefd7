// Markers, on one canvas. A list of addresses leaves thousands of markers, most of them on a few
// places. Markers of their own in the page would each be moved, and each be a layer of the
// browser's, on every jump of the map; one canvas holds them all instead, with Leaflet's own
// marker pictures where its markers would stand: every shadow under every pin, a lower pin over
// a higher one, a later pin over an earlier one at the same height. Markers that would lie on
// each other at the map's zoom are drawn as one round cluster with how many they are; a click on
// it zooms in until it falls apart. At the basemap's deepest zoom and beyond every marker is a
// pin of its own, as the place a single locate shows. One index of every marker (supercluster,
// in cluster_worker.js) answers what lies around the view; the canvas is drawn from the latest
// answer. While the map moves the canvas only goes with it, as Leaflet's own drawn layers do; it
// is drawn anew when the map rests, and during a drag once it would no longer cover the view.
(function (velmara) {
  'use strict';

  // How close markers merge, in pixels of the screen, and the last zoom at which they do.
  var kClusterRadius = 40;
  var kClusterMaxZoom = velmara.worldMaxZoom - 1;
  // A cluster's look: a ring around a disc with the count, its colours by the count (green,
  // yellow, orange from 10 and 100 up). Drawn as circles and text each time: copying a picture
  // of a canvas costs a software-drawn page far more.
  var kRingRadius = 20;
  var kDiscRadius = 15;
  var kClusterColours = [[100, 'rgba(253, 156, 115, 0.6)', 'rgba(241, 128, 23, 0.6)'],
                         [10, 'rgba(241, 211, 87, 0.6)', 'rgba(240, 194, 12, 0.6)'],
                         [0, 'rgba(181, 226, 140, 0.6)', 'rgba(110, 204, 57, 0.6)']];
  var kCountFont = 'bold 12px "Helvetica Neue", Arial, Helvetica, sans-serif';

  // "7", "950", "1.2k", "12k": the count as it fits the disc.
  function countText(count) {
    if (count >= 10000) return Math.round(count / 1000) + 'k';
    if (count >= 1000) return Math.round(count / 100) / 10 + 'k';
    return String(count);
  }

  function drawCluster(ctx, cluster) {
    var colours = kClusterColours.find(function (c) { return cluster.count >= c[0]; });
    [[kRingRadius, colours[1]], [kDiscRadius, colours[2]]].forEach(function (circle) {
      ctx.fillStyle = circle[1];
      ctx.beginPath();
      ctx.arc(cluster.x, cluster.y, circle[0], 0, 2 * Math.PI);
      ctx.fill();
    });
    ctx.fillStyle = '#222';
    ctx.fillText(countText(cluster.count), cluster.x, cluster.y);
  }

  // A picture as a pattern that fills its own box, once it has loaded: a page the browser draws
  // in software copies an image with drawImage in milliseconds each, a box filled with a pattern
  // of it in a small part of that, with the same pixels where the box lies on whole pixels. The
  // pattern comes from a canvas of the picture's size in the screen's pixels.
  function stampOf(picture) {
    if (picture.stamp) return picture.stamp;
    if (!picture.image.complete || !picture.image.naturalWidth) return null;
    var ratio = window.devicePixelRatio || 1;
    var canvas = document.createElement('canvas');
    canvas.width = Math.round(picture.width * ratio);
    canvas.height = Math.round(picture.height * ratio);
    canvas.getContext('2d').drawImage(picture.image, 0, 0, canvas.width, canvas.height);
    var pattern = canvas.getContext('2d').createPattern(canvas, 'no-repeat');
    if (ratio !== 1) pattern.setTransform(new DOMMatrix().scale(1 / ratio));
    picture.stamp = {pattern: pattern, picture: picture};
    return picture.stamp;
  }

  // The picture where Leaflet's marker would put it for each pin.
  function stamp(ctx, stamp, pins) {
    var picture = stamp.picture;
    ctx.fillStyle = stamp.pattern;
    pins.forEach(function (pin) {
      var x = pin.x - picture.x;
      var y = pin.y - picture.y;
      ctx.translate(x, y);
      ctx.fillRect(0, 0, picture.width, picture.height);
      ctx.translate(-x, -y);
    });
  }

  velmara.MarkerLayer = velmara.ViewCanvasLayer.extend({
    options: {pane: 'markerPane', className: 'velmara-markers leaflet-zoom-animated'},
    initialize: function () {
      velmara.ViewCanvasLayer.prototype.initialize.call(this);
      // Each marker's number is its place in the order added, which is the order pins are drawn
      // in; its point is kept in Web Mercator units (0..1 across and down the world).
      this.markers_ = [];
      this.places_ = [];  // by number: {x, y, latLng}; none once taken off
      this.next_ = 0;
      this.answer_ = null;  // the latest answer: {items, changes, zoom}
      this.askedFor_ = null;  // the box (world pixels), zoom and changes of the latest question
      this.shown_ = [];
      this.drawnCount_ = 0;
      this.drawnAt_ = null;
      this.zooming_ = false;
      var self = this;
      this.index_ = new velmara.ClusterIndex(
          {radius: kClusterRadius, extent: 256, minZoom: 0, maxZoom: kClusterMaxZoom},
          function (items, changes, zoom) {
            self.answer_ = {items: items, changes: changes, zoom: zoom};
            // Drawn at once; an answer for a zoom the map has left makes that drawing ask anew.
            self.askRedraw_();
          },
          function () {
            self.askedFor_ = null;  // the new index holds more: ask again
            self.askRedraw_();
          });
      var icon = L.Icon.Default.prototype.options;
      var path = L.Icon.Default.imagePath;
      var retina = (window.devicePixelRatio || 1) > 1;
      this.icon_ = this.picture_(path + (retina ? icon.iconRetinaUrl : icon.iconUrl),
                                 icon.iconSize, icon.iconAnchor);
      this.shadow_ = this.picture_(path + icon.shadowUrl, icon.shadowSize,
                                   icon.shadowAnchor || icon.iconAnchor);
    },
    onRemove: function () {
      velmara.ViewCanvasLayer.prototype.onRemove.call(this);
      this.index_.stop();
    },
    picture_: function (url, size, anchor) {
      var image = new Image();
      var self = this;
      image.onload = function () { self.redraw_.ask(); };
      image.src = url;
      return {image: image, width: size[0], height: size[1], x: anchor[0], y: anchor[1]};
    },
    getEvents: function () {
      var redraw = this.askRedraw_;
      return {move: this.follow_, zoom: this.follow_, moveend: redraw, viewreset: redraw,
              resize: redraw, zoomanim: this.animateZoom_, zoomend: this.endZoom_,
              click: this.zoomIntoCluster_, mousemove: this.pointAtCluster_,
              mouseout: this.pointAtCluster_};
    },
    askRedraw_: function () {
      // With no marker at all there is nothing to draw: a flight asks nothing of this layer.
      if (!this.zooming_ && (this.markers_.length || !this.blank_)) this.redraw_.ask();
    },
    // The canvas goes with the map as it moves, grown or shrunk with its zoom; a drag draws it
    // anew once the view nears its edge. A blank canvas stays where it is: moving it would cost
    // the compositor every step of a flight for nothing.
    follow_: function () {
      var leaflet = this.map_;
      if (!this.canvas_ || !this.corner_ || this.zooming_) return;
      if (!this.blank_) {
        L.DomUtil.setTransform(this.canvas_, leaflet.latLngToLayerPoint(this.corner_),
                               leaflet.getZoomScale(leaflet.getZoom(), this.zoom_));
      }
      if (this.markers_.length && leaflet.getZoom() === this.zoom_ && this.nearsEdge_()) {
        this.askRedraw_();
      }
    },
    nearsEdge_: function () {
      var at = this.drawnAt_;
      var view = this.map_.getPixelBounds();
      var marginX = (at.width - (view.max.x - view.min.x)) / 4;
      var marginY = (at.height - (view.max.y - view.min.y)) / 4;
      return view.min.x - at.left < marginX || at.left + at.width - view.max.x < marginX ||
          view.min.y - at.top < marginY || at.top + at.height - view.max.y < marginY;
    },
    endZoom_: function () {
      this.zooming_ = false;
      this.redraw_.ask();
    },
    // A marker that marks a place `again` counts for no address in a cluster.
    add: function (latLng, again) {
      var number = this.next_++;
      this.places_[number] = {x: velmara.mercatorX(latLng.lng), y: velmara.mercatorY(latLng.lat),
                              latLng: latLng};
      this.markers_.push({latLng: latLng, number: number});
      this.index_.add(number, latLng.lng, latLng.lat, again ? 0 : 1);
      this.redraw_.ask();
    },
    remove: function (latLng) {
      for (var i = 0; i < this.markers_.length; i++) {
        if (this.markers_[i].latLng !== latLng) continue;
        var number = this.markers_[i].number;
        this.markers_.splice(i, 1);
        delete this.places_[number];
        this.index_.remove(number);
        this.redraw_.ask();
        return;
      }
    },
    // Every marker's point, in the order added.
    points: function () { return this.markers_.map(function (m) { return m.latLng; }); },
    // How many markers the canvas shows now, a pin as one, a cluster as the addresses it counts,
    // and the pictures it draws pins with.
    drawnCount: function () {
      this.redraw_.flush();
      return this.drawnCount_;
    },
    pictures: function () {
      return {icon: this.icon_.image.src, shadow: this.shadow_.image.src};
    },
    // What the canvas shows now, clusters first, then the pins in the order drawn:
    // [{count, lat, lng, zoom}], zoom being where a cluster falls apart (none for a pin).
    shown: function () {
      this.redraw_.flush();
      return this.shown_.map(function (item) {
        return {count: item.count, lat: item.latLng.lat, lng: item.latLng.lng, zoom: item.zoom};
      });
    },
    // Whether the canvas shows every marker added or taken off so far, as the map is now:
    // nothing is asked of the worker or waits to be drawn.
    settled: function () {
      var drawn = this.drawnAt_;
      var changes = this.index_.changes();
      return !this.zooming_ && !this.redraw_.isDue() && !this.index_.waiting() &&
          (!this.markers_.length || (drawn !== null && drawn.zoom === this.map_.getZoom())) &&
          (!this.markers_.length ||
           (this.answer_ !== null && this.answer_.changes === changes &&
            this.answer_.zoom === Math.floor(this.map_.getZoom()) && this.askedFor_ !== null &&
            this.askedFor_.changes === changes));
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
    // Asks for what lies around the view unless the latest question covers it: the canvas's box
    // and half the map's size beyond it, so that a drag asks again only every half a map.
    askFor_: function (view, zoom) {
      var leaflet = this.map_;
      var changes = this.index_.changes();
      var asked = this.askedFor_;
      if (asked && asked.zoom === zoom && asked.changes === changes && asked.left <= view.left &&
          asked.top <= view.top && asked.right >= view.left + view.width &&
          asked.bottom >= view.top + view.height) {
        return;
      }
      var size = leaflet.getSize();
      var box = {left: view.left - size.x / 2, top: view.top - size.y / 2,
                 right: view.left + view.width + size.x / 2,
                 bottom: view.top + view.height + size.y / 2, zoom: zoom, changes: changes};
      var northWest = leaflet.unproject([box.left, box.top], zoom);
      var southEast = leaflet.unproject([box.right, box.bottom], zoom);
      this.askedFor_ = box;
      this.index_.ask([Math.max(-180, northWest.lng), southEast.lat,
                       Math.min(180, southEast.lng), northWest.lat], Math.floor(zoom));
    },
    draw_: function (view) {
      var leaflet = this.map_;
      var zoom = leaflet.getZoom();
      if (this.markers_.length && !this.index_.waiting()) this.askFor_(view, zoom);
      var world = leaflet.getZoomScale(zoom, 0) * 256;
      var pins = [];
      var clusters = [];
      var count = 0;
      var items = this.markers_.length && this.answer_ ? this.answer_.items : [];
      var shadow = this.shadow_;
      var icon = this.icon_;
      for (var i = 0; i + 3 < items.length; i += 4) {
        var lone = items[i] === 1;
        var place = lone ? this.places_[items[i + 1]] : null;
        if (lone && !place) continue;  // taken off since
        // Where Leaflet would put a marker: on the whole pixel nearest to its point. A pin and
        // its shadow rise above and right of their point; a cluster is round about it.
        var x = Math.round((lone ? place.x : velmara.mercatorX(items[i + 1])) * world) -
            view.left;
        var y = Math.round((lone ? place.y : velmara.mercatorY(items[i + 2])) * world) -
            view.top;
        if (lone ? x < -shadow.width || x > view.width + shadow.width || y < 0 ||
                       y > view.height + icon.height
                 : x < -kRingRadius || x > view.width + kRingRadius || y < -kRingRadius ||
                       y > view.height + kRingRadius) {
          continue;
        }
        if (lone) {
          pins.push({x: x, y: y, order: items[i + 1], count: 1, latLng: place.latLng});
        } else {
          clusters.push({x: x, y: y, count: items[i], zoom: items[i + 3],
                         latLng: L.latLng(items[i + 2], items[i + 1])});
        }
        count += items[i];
      }
      pins.sort(function (a, b) { return a.y - b.y || a.order - b.order; });
      this.shown_ = clusters.concat(pins);
      this.drawnCount_ = count;
      this.drawnAt_ = {left: view.left, top: view.top, width: view.width, height: view.height,
                       zoom: zoom};
      this.zoom_ = zoom;
      this.corner_ = leaflet.layerPointToLatLng(view.topLeft);
      if (this.shown_.length) this.paint_(view.begin(), clusters, pins);
    },
    paint_: function (ctx, clusters, pins) {
      var shadow = stampOf(this.shadow_);
      var icon = stampOf(this.icon_);
      if (shadow) stamp(ctx, shadow, pins);
      ctx.font = kCountFont;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      clusters.forEach(function (cluster) { drawCluster(ctx, cluster); });
      if (icon) stamp(ctx, icon, pins);
    },
    // The cluster drawn under a point of the map, the one drawn last where two touch.
    clusterAt_: function (latLng) {
      var leaflet = this.map_;
      var at = this.drawnAt_;
      if (!leaflet || !at || at.zoom !== leaflet.getZoom()) return null;
      var point = leaflet.project(latLng, at.zoom);
      for (var i = this.shown_.length - 1; i >= 0; i--) {
        var item = this.shown_[i];
        if (item.zoom === undefined) continue;
        var dx = item.x + at.left - point.x;
        var dy = item.y + at.top - point.y;
        if (dx * dx + dy * dy <= kRingRadius * kRingRadius) return item;
      }
      return null;
    },
    zoomIntoCluster_: function (event) {
      var cluster = this.clusterAt_(event.latlng);
      if (!cluster) return;
      var leaflet = this.map_;
      leaflet.setView(cluster.latLng, Math.min(cluster.zoom, leaflet.getMaxZoom()));
    },
    pointAtCluster_: function (event) {
      var over = event.type === 'mousemove' && this.clusterAt_(event.latlng) !== null;
      var container = this.map_.getContainer();
      if (over) {
        L.DomUtil.addClass(container, 'velmara-over-cluster');
      } else {
        L.DomUtil.removeClass(container, 'velmara-over-cluster');
      }
    }
  });
})(window.VelmaraMap);
