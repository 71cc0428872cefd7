// What the map page's other scripts share: the service's settings and files, the credits, the
// pacing of work to the browser's frames, and the canvas laid over the view that the names and
// the markers are drawn on. The page's scripts come in this order inside the map script, after
// Leaflet: map_geo.js, map_base.js, basemap_layer.js, label_layer.js, cluster_index.js,
// marker_layer.js, gmap_api.js. The basemap's worker reads basemap_worker.js, map_geo.js and
// label_placement.js; the markers' cluster worker reads cluster_worker.js and supercluster.js.
// The service puts window.VelmaraMapSettings = {tileUrl: "...", versions: {...}} in front of
// them.
(function (velmara) {
  'use strict';

  var settings = window.VelmaraMapSettings || {};
  var script = document.currentScript;
  var base = script && script.src ? new URL(script.src).origin : '';
  var versions = settings.versions || {};
  velmara.base = base;
  velmara.tileUrl = settings.tileUrl || '';
  // The basemap's data goes down to towns at this zoom; the map lets the user go one step closer.
  velmara.worldMaxZoom = 13;
  velmara.tileMaxZoom = 19;

  velmara.dataAttribution =
      '<a href="https://db-ip.com" target="_blank" rel="noopener">IP geolocation by DB-IP</a>';
  velmara.tileAttribution = '&copy; <a href="https://www.openstreetmap.org/copyright" ' +
      'target="_blank" rel="noopener">OpenStreetMap</a> contributors';
  velmara.worldAttribution =
      '<a href="https://www.naturalearthdata.com" target="_blank" rel="noopener">Natural Earth</a>' +
      ', places <a href="https://www.geonames.org" target="_blank" rel="noopener">GeoNames</a> ' +
      '(<a href="https://creativecommons.org/licenses/by/4.0/" target="_blank" ' +
      'rel="noopener">CC BY 4.0</a>)';

  // A file of the service, with its version when the service named one: the browser then keeps
  // it for the run and never asks again.
  velmara.assetUrl = function (name) {
    var url = base + '/mapfiles/' + name;
    return versions[name] ? url + '?v=' + encodeURIComponent(versions[name]) : url;
  };

  function addStylesheet(href) {
    var link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    (document.head || document.documentElement).appendChild(link);
  }
  addStylesheet(velmara.assetUrl('leaflet.css'));
  addStylesheet(velmara.assetUrl('map_api.css'));
  L.Icon.Default.imagePath = base + '/mapfiles/images/';

  // A point of the page's life for the start-up benchmark and the pictures of the map.
  velmara.mark = function (name) {
    if (window.performance && performance.mark) performance.mark(name);
  };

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
    this.asked_ = 0;
  }
  FrameTask.prototype.ask = function () {
    if (this.due_) return;
    this.due_ = true;
    var self = this;
    // Of the frame and the timer, the later one finds the work done: it must not do the work
    // asked for next, before its time.
    var asked = ++this.asked_;
    var go = function () { if (asked === self.asked_) self.flush(); };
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
  FrameTask.prototype.isDue = function () { return this.due_; };
  velmara.FrameTask = FrameTask;

  // How far beyond the visible map names and markers are drawn, so that a short drag shows them
  // at once.
  var kCanvasPadding = 0.25;

  // A layer that is one canvas of the map pane over the visible map and kCanvasPadding beyond
  // it, drawn by its draw_(view) at once when added and, when asked, once before the next frame.
  // The view gives where the canvas lies in the pane, its size, and where its corner lies in
  // world pixels at the map's zoom; view.begin() lays the canvas there, cleared, and returns its
  // context, drawing in CSS pixels. A draw_ that has nothing to draw does not call it: an empty
  // canvas is then left alone, not cleared and handed to the compositor again. A draw_ that
  // returns true draws later, through the same view; the canvas keeps its picture until then.
  velmara.ViewCanvasLayer = L.Layer.extend({
    initialize: function () {
      this.redraw_ = new FrameTask(this.drawView_.bind(this));
      this.blank_ = true;
    },
    onAdd: function (leaflet) {
      this.map_ = leaflet;
      this.ready_ = false;
      this.canvas_ = L.DomUtil.create('canvas', this.options.className);
      this.getPane().appendChild(this.canvas_);
      var self = this;
      leaflet.whenReady(function () {
        if (self.map_ !== leaflet) return;
        self.ready_ = true;
        self.drawView_();
      });
    },
    onRemove: function () {
      this.redraw_.cancel();
      L.DomUtil.remove(this.canvas_);
      this.canvas_ = null;
      this.map_ = null;
      this.ready_ = false;
      this.blank_ = true;
    },
    // Whether the map is there and has a view to draw.
    canDraw_: function () { return Boolean(this.map_ && this.canvas_ && this.ready_); },
    drawView_: function () {
      if (!this.canDraw_()) return;
      var leaflet = this.map_;
      var canvas = this.canvas_;
      var size = leaflet.getSize();
      var pad = size.multiplyBy(kCanvasPadding).round();
      var topLeft = leaflet.containerPointToLayerPoint(pad.multiplyBy(-1));
      var width = size.x + 2 * pad.x;
      var height = size.y + 2 * pad.y;
      var ratio = window.devicePixelRatio || 1;
      var corner = leaflet.getPixelOrigin().add(topLeft);
      var ctx = null;
      var view = {topLeft: topLeft, width: width, height: height, left: corner.x, top: corner.y,
                  begin: function () {
                    if (ctx) return ctx;
                    L.DomUtil.setPosition(canvas, topLeft);
                    if (canvas.width !== width * ratio || canvas.height !== height * ratio) {
                      canvas.width = width * ratio;
                      canvas.height = height * ratio;
                      canvas.style.width = width + 'px';
                      canvas.style.height = height + 'px';
                    }
                    ctx = canvas.getContext('2d');
                    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
                    ctx.clearRect(0, 0, width, height);
                    return ctx;
                  }};
      if (this.draw_(view) === true) return;
      var drew = Boolean(ctx);
      if (!drew && !this.blank_) view.begin();  // what was drawn before goes
      this.blank_ = !drew;
    }
  });
})(window.VelmaraMap = window.VelmaraMap || {});
