// The old map API of orvane's map page and its statements (GMap2, GLatLng, GMarker, the three
// controls, GUnload), drawn by Leaflet. The basemap under everything comes from the service
// itself, so a readable map shows with no network: land, coasts and country borders (Natural
// Earth 1:10m), the borders and names of states and provinces, and towns and cities as dots with
// names, more of them as the map zooms in, the biggest first, no two names overlapping. Online
// tiles lie over it when the build names them.
(function (velmara) {
  'use strict';

  var tileUrl = velmara.tileUrl;
  var worldMaxZoom = velmara.worldMaxZoom;
  var tileMaxZoom = velmara.tileMaxZoom;
  var maps = [];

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
    this.ready_ = false;
    this.removed_ = false;
    this.panTarget_ = null;
    this.lastPanned_ = null;  // where the last pan went, until a marker is added
    this.pan_ = new velmara.FrameTask(this.panNow_.bind(this), kPanSpacingMs);
    this.markers_ = new velmara.MarkerLayer();
    this.markers_.addTo(leaflet);
    leaflet.velmaraMarkers = this.markers_;
    leaflet.attributionControl.setPrefix(
        '<a href="https://leafletjs.com" target="_blank" rel="noopener">Leaflet</a>');
    leaflet.attributionControl.addAttribution(velmara.dataAttribution);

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
      var tiles = L.tileLayer(tileUrl, {maxZoom: tileMaxZoom, attribution: velmara.tileAttribution});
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
    leaflet.whenReady(function () { self.ready_ = true; });
    // Whether the map is moving, for whoever waits for it to stand still.
    leaflet.velmaraMoving = false;
    leaflet.on('movestart zoomstart', function () { leaflet.velmaraMoving = true; });
    leaflet.on('moveend', function () { leaflet.velmaraMoving = false; });

    // The basemap's tiles come from its worker, so the layer goes on the map at once. The names
    // go with the offline map (online tiles bring their own).
    var layer = new velmara.BasemapLayer({maxZoom: tileMaxZoom});
    layer.once('load', function () {
      // The first view of the basemap is complete: what the start-up benchmark waits for.
      velmara.mark('velmara-basemap-drawn');
      leaflet.velmaraBasemapDrawn = true;
      // The towns and cities come next, so that they never hold up the map itself.
      if (self.removed_) return;
      var labels = new velmara.LabelLayer();
      self.labels_ = labels;
      leaflet.velmaraLabels = labels;
      self.offline_.addLayer(labels);
      velmara.basemapWorker().loadPlaces(function () { labels.setPlaces(); });
    });
    leaflet.velmaraBasemap = layer;
    layer.addTo(leaflet);

    // The page changes the element's height by script; Leaflet has to hear of it, and the map
    // keeps its centre to the last digit (Leaflet's own resize keeps it only to a pixel).
    if (window.ResizeObserver) {
      var pan = this.pan_;
      this.resizeObserver_ = new ResizeObserver(function () {
        pan.flush();
        if (!self.ready_) {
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
    this.lastPanned_ = target;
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
    // The locate command marks the place it last panned to again before it marks its own: that
    // marker is drawn, but it is no address more in the count of a cluster.
    var latLng = overlay.latLng_;
    var panned = this.lastPanned_;
    this.lastPanned_ = null;
    this.markers_.add(latLng, panned !== null && panned.lat === latLng.lat &&
                                  panned.lng === latLng.lng);
  };
  GMap2.prototype.removeOverlay = function (overlay) {
    if (overlay instanceof GMarker) this.markers_.remove(overlay.latLng_);
  };
  GMap2.prototype.isLoaded = function () { return this.ready_; };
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
      map.removed_ = true;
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
})(window.VelmaraMap);
