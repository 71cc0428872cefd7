// The offline map's names over the view. The basemap's worker places and draws them
// (label_placement.js) when the map comes to rest; this layer shows its pictures, hidden while
// the map zooms.
(function (velmara) {
  'use strict';

  velmara.LabelLayer = velmara.ViewCanvasLayer.extend({
    options: {pane: 'velmaraLabels', className: 'velmara-labels'},
    initialize: function () {
      velmara.ViewCanvasLayer.prototype.initialize.call(this);
      this.placed_ = [];
      this.hasPlaces_ = false;
      // The number of the last picture asked for: an answer to an older one is not shown.
      this.asked_ = 0;
    },
    onRemove: function () {
      velmara.ViewCanvasLayer.prototype.onRemove.call(this);
      this.asked_++;
      this.placed_ = [];
    },
    getEvents: function () {
      // A reset moves the map and ends the move: the names are placed once for both.
      var redraw = this.askRedraw_;
      return {zoomstart: this.hide_, moveend: redraw, viewreset: redraw, resize: redraw};
    },
    askRedraw_: function () { this.redraw_.ask(); },
    // The towns and cities have come to the worker: the names are placed again with them.
    setPlaces: function () {
      this.hasPlaces_ = true;
      this.redraw_.cancel();
      this.drawView_();
    },
    hasPlaces: function () { return this.hasPlaces_; },
    // The zoom of the names shown now.
    zoom: function () {
      this.redraw_.flush();
      return this.zoom_;
    },
    // The names shown now, in the order they were placed: [{text, kind, x, y, width, height}],
    // kind being "country", "region", "capital" or "place", the box in the layer's pixels.
    drawn: function () {
      this.redraw_.flush();
      return this.placed_;
    },
    // Hidden while the map zooms; the zoom's end places the names anew.
    hide_: function () {
      this.redraw_.cancel();
      this.asked_++;
      if (this.canvas_) this.canvas_.style.visibility = 'hidden';
    },
    draw_: function (view) {
      var zoom = Math.round(this.map_.getZoom());
      var ratio = window.devicePixelRatio || 1;
      var asked = ++this.asked_;
      var self = this;
      velmara.basemapWorker().placeNames(
          {zoom: zoom, left: view.left, top: view.top, width: view.width, height: view.height,
           ratio: ratio},
          function (bitmap, placed) {
            if (asked !== self.asked_ || !self.canDraw_()) {
              bitmap.close();
              return;
            }
            view.begin().drawImage(bitmap, 0, 0, view.width, view.height);
            bitmap.close();
            self.blank_ = false;
            self.canvas_.style.visibility = '';
            self.zoom_ = zoom;
            self.placed_ = placed;
          });
      return true;  // drawn when the worker answers; the names shown stay until then
    }
  });
})(window.VelmaraMap);
